#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <optional>
#include <string>

// Small pieces shared by the request handlers.
namespace HttpUtil {

constexpr int maxTextLength = 500;

QString fromUtf8Strict(const std::string &bytes, bool *ok);
// A system ID as the client writes it: an optional minus and decimal digits, 16-bit range.
std::optional<int> parseLine(const std::string &text);
QByteArray cookie(const httplib::Request &req, const char *name);
std::optional<QJsonObject> jsonBody(const httplib::Request &req);

void sendText(httplib::Response &res, int status, const QString &text);
void sendJson(httplib::Response &res, int status, const QJsonObject &object);
void sendHtml(httplib::Response &res, int status, const QByteArray &html);

} // namespace HttpUtil
