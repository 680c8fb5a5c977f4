#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// The console page of one operator: http://host/soft/?line=ID&username=NAME. The name is
// percent-encoded as a query value, so that whatever it holds ("&", "=", "#", "+", "%",
// blanks, Chinese) reaches the service as the operator typed it and cannot add or change
// query fields.
QUrl consolePageAddress(const QString &host, qint16 systemID, const QString &username);
