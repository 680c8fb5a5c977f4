#include "HttpUtil.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

namespace HttpUtil {

QString fromUtf8Strict(const std::string &bytes, bool *ok)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    const QString text = QString::fromUtf8(raw);
    *ok = text.toUtf8() == raw;
    return text;
}

std::optional<int> parseLine(const std::string &text)
{
    size_t k = 0;
    bool negative = false;
    if (k < text.size() && text[k] == '-') {
        negative = true;
        ++k;
    }
    if (k == text.size() || text.size() - k > 6)
        return std::nullopt;
    int value = 0;
    for (; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return std::nullopt;
        value = value * 10 + (text[k] - '0');
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return value;
}

QByteArray cookie(const httplib::Request &req, const char *name)
{
    const QByteArray wanted(name);
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t n = 0; n < count; ++n) {
        const QByteArray header = QByteArray::fromStdString(req.get_header_value("Cookie", n));
        for (const QByteArray &part : header.split(';')) {
            const qsizetype eq = part.indexOf('=');
            if (eq > 0 && part.left(eq).trimmed() == wanted)
                return part.mid(eq + 1).trimmed();
        }
    }
    return {};
}

std::optional<QJsonObject> jsonBody(const httplib::Request &req)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

namespace {

void noStore(httplib::Response &res)
{
    res.set_header("Cache-Control", "no-store");
}

} // namespace

void sendText(httplib::Response &res, int status, const QString &text)
{
    res.status = status;
    noStore(res);
    res.set_content((text + QLatin1Char('\n')).toStdString(), "text/plain; charset=utf-8");
}

void sendJson(httplib::Response &res, int status, const QJsonObject &object)
{
    res.status = status;
    noStore(res);
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json; charset=utf-8");
}

void sendHtml(httplib::Response &res, int status, const QByteArray &html)
{
    res.status = status;
    noStore(res);
    res.set_content(html.toStdString(), "text/html; charset=utf-8");
}

} // namespace HttpUtil
