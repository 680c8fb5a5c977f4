#pragma once

#include <QByteArray>
#include <QString>

class QJsonObject;

// The HTML the service sends to browsers. Every text that comes from outside (user names,
// visitor text, query values) is escaped here; scripts insert later text as plain text.
namespace Pages {

QString escapeHtml(const QString &text);
// JSON that may stand inside a <script> element without ending it.
QByteArray scriptJson(const QJsonObject &object);
// The console page's address for an account, with the user name as a query value.
QByteArray consoleAddress(int line, const QString &username);

QByteArray login(int line, const QString &username, const QString &message);
QByteArray console(int line, const QString &username, const QJsonObject &initialState);
QByteArray visitor(int line, int visitorNumber);
QByteArray notice(const QString &heading, const QString &text);

} // namespace Pages
