#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

// Small pieces shared by the request handlers.
namespace HttpUtil {

constexpr int maxTextLength = 500;

QString fromUtf8Strict(const std::string &bytes, bool *ok);
// A system ID as the client writes it: an optional minus and decimal digits, 16-bit range.
std::optional<int> parseLine(const std::string &text);
// Every value of one cookie, in the order sent. A page on another port of the same host can set
// a cookie of the same name with a narrower path; the browser then sends both, so any of them
// may be the real one.
QList<QByteArray> cookieValues(const std::vector<std::string> &cookieHeaders, const char *name);
QList<QByteArray> cookies(const httplib::Request &req, const char *name);
std::optional<QJsonObject> jsonBody(const httplib::Request &req);
// JSON text with every byte-order mark but a leading one written as "\ufeff". Qt's parser
// drops one that begins a string when it is written as it is, and so would any reader of the
// service's JSON built on it; escaped, it stays. Outside a string one is an error either way.
QByteArray escapeByteOrderMarks(QByteArray json);
// A visitor's or operator's text as it may be stored (the "text" of a JSON body): present,
// whole characters only, something visible in it, at most maxTextLength characters (code
// points, not UTF-16 units). Otherwise none, and the problem in words.
std::optional<QString> chatText(const QJsonObject &body, QString *problem);

// Whether a browser sent the request for one of the service's own pages. Browsers say where
// a request comes from (Sec-Fetch-Site, Origin); a request that says neither comes from a
// program, not a page, and is taken as it is. allowTyped also accepts a request the person
// made directly (an address typed or a bookmark), which only makes sense for GET.
bool fromOwnOrigin(const httplib::Request &req, bool allowTyped = false);
// The media type of the body, without parameters, in lower case.
std::string mediaType(const httplib::Request &req);
// Whether the Host header names this machine in a way no other site can: an IP address,
// "localhost", or the host the service was told to listen on. A site that points its own
// name at 127.0.0.1 (DNS rebinding) fails it.
bool isOwnHost(const httplib::Request &req, const std::string &listenHost);

void sendText(httplib::Response &res, int status, const QString &text);
void sendJson(httplib::Response &res, int status, const QJsonObject &object);
void sendHtml(httplib::Response &res, int status, const QByteArray &html);

} // namespace HttpUtil
