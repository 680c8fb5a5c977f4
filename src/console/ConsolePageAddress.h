#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// The console page of one operator: http://host/soft/?line=ID&username=NAME. The name is
// percent-encoded as a query value, so that whatever it holds ("&", "=", "#", "+", "%",
// blanks, Chinese) reaches the service as the operator typed it and cannot add or change
// query fields.
QUrl consolePageAddress(const QString &host, qint16 systemID, const QString &username);

// Whether address is on the service's own site: http or https on host, at host's port when
// it names one, else at the scheme's default port. Path and query do not matter.
bool isServiceAddress(const QUrl &address, const QString &host);
// The same for an origin ("scheme://host[:port]", as a document reports it).
bool isServiceOrigin(const QString &origin, const QString &host);
