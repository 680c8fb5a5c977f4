/*
 * Parses and checks what requests carry, and formats what responses send back. Incoming text is
 * checked for exact UTF-8, system IDs are parsed into the 16-bit range, and cookies are gathered
 * by name across every Cookie header. JSON bodies are read as objects, and chat text is checked
 * for whole, visible characters within the length limit. The origin and host checks read the
 * Sec-Fetch-Site, Origin and Host headers, and each refuses duplicates. Every reply helper sets
 * the status, forbids caching and marks the body as UTF-8, and JSON is run through the same
 * byte-order-mark escaping whether it is read or sent.
 */
#include "HttpUtil.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <arpa/inet.h>
#include <cctype>
#include <limits>

namespace HttpUtil {

QString fromUtf8Strict(const std::string &bytes, bool *ok)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    // Decodes, then re-encodes and compares. Bytes that are not valid UTF-8 decode to replacement
    // characters and do not come back the same, so ok is false while the decoded text is still
    // returned.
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
    // At most six digits may follow the optional minus, so value stays far inside int until the
    // 16-bit check. "-32768" is 32768 negated and taken, "40000" passes the digit count but fails
    // the range, and "" or "-" give none.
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

QList<QByteArray> cookieValues(const std::vector<std::string> &cookieHeaders, const char *name)
{
    const QByteArray wanted(name);
    QList<QByteArray> values;
    for (const std::string &header : cookieHeaders) {
        // A part counts only when it has '=' after at least one character and its trimmed name
        // equals name exactly. So "a=1; sid=x; sid= " yields just "x", because the empty value is
        // skipped.
        for (const QByteArray &part : QByteArray::fromStdString(header).split(';')) {
            const qsizetype eq = part.indexOf('=');
            if (eq > 0 && part.left(eq).trimmed() == wanted) {
                const QByteArray value = part.mid(eq + 1).trimmed();
                if (!value.isEmpty())
                    values.append(value);
            }
        }
    }
    return values;
}

QList<QByteArray> cookies(const httplib::Request &req, const char *name)
{
    std::vector<std::string> headers;
    // Each Cookie header is collected on its own, since a request may carry several.
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t n = 0; n < count; ++n)
        headers.push_back(req.get_header_value("Cookie", n));
    return cookieValues(headers, name);
}

QByteArray escapeByteOrderMarks(QByteArray json)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    static const QByteArray escaped("\\ufeff");
    // The search starts at index 1, so a mark at the very start stays. Each 3-byte mark becomes 6
    // bytes of escape and the next search resumes past them: a mark at 2 is replaced and searching
    // goes on from 8.
    for (qsizetype at = json.indexOf(mark, 1); at > 0; at = json.indexOf(mark, at + escaped.size()))
        json.replace(at, mark.size(), escaped);
    return json;
}

std::optional<QJsonObject> jsonBody(const httplib::Request &req)
{
    // Escaped first so a byte-order mark that begins a string survives parsing. An empty body, or
    // one that parses to something other than an object, such as an array, gives none.
    const QByteArray body = escapeByteOrderMarks(QByteArray::fromStdString(req.body));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

namespace {

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string &text)
{
    // Only blanks and tabs are trimmed, and an all-blank text becomes empty.
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The host part of a Host header: without the port, IPv6 brackets kept.
std::string hostName(const std::string &host)
{
    // An unclosed bracket gives an empty name. Without brackets, everything from the last colon on
    // is dropped, so "host:80" gives "host" and "host" stays whole.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(0, close + 1);
    }
    return host.substr(0, host.rfind(':'));
}

} // namespace

bool fromOwnOrigin(const httplib::Request &req, bool allowTyped)
{
    // Two values of either header are refused outright rather than picking one.
    if (req.get_header_value_count("Sec-Fetch-Site") > 1 ||
        req.get_header_value_count("Origin") > 1)
        return false;
    if (req.has_header("Sec-Fetch-Site")) {
        const std::string site = lower(trimmed(req.get_header_value("Sec-Fetch-Site")));
        if (site != "same-origin" && !(allowTyped && site == "none"))
            return false;
    }
    if (req.has_header("Origin")) {
        // "null" (a sandboxed frame, a data: page) never equals it.
        const std::string origin = lower(trimmed(req.get_header_value("Origin")));
        const std::string own = "http://" + lower(trimmed(req.get_header_value("Host")));
        if (!req.has_header("Host") || origin != own)
            return false;
    }
    // Reached when neither header is present or each one that is present agrees.
    return true;
}

std::string mediaType(const httplib::Request &req)
{
    const std::string type = req.get_header_value("Content-Type");
    // Only what comes before the first ';' is kept, so "Text/HTML; charset=x" gives "text/html"; a
    // request with no Content-Type gives an empty string.
    return lower(trimmed(type.substr(0, type.find(';'))));
}

bool isOwnHost(const httplib::Request &req, const std::string &listenHost)
{
    // No Host header, or several of them, fails at once.
    if (req.get_header_value_count("Host") != 1)
        return false;
    const std::string name = lower(hostName(trimmed(req.get_header_value("Host"))));
    if (name.empty())
        return false;
    if (name == "localhost" || name == lower(listenHost) || name == "[" + lower(listenHost) + "]")
        return true;
    unsigned char address[16];
    // hostName keeps a bracketed name only with its closing ']', so the brackets are stripped here
    // and "[::1]" is tested as "::1". A name such as "example.com" parses as neither address
    // family and fails.
    if (name.front() == '[')
        return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address) == 1;
    return inet_pton(AF_INET, name.c_str(), address) == 1;
}

namespace {

void noStore(httplib::Response &res)
{
    // Every reply goes through this, so no response is kept by a cache.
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
    res.set_content(
        escapeByteOrderMarks(QJsonDocument(object).toJson(QJsonDocument::Compact)).toStdString(),
        "application/json; charset=utf-8");
}

void sendHtml(httplib::Response &res, int status, const QByteArray &html)
{
    res.status = status;
    noStore(res);
    res.set_content(html.toStdString(), "text/html; charset=utf-8");
}

namespace {

// A character that shows nothing of its own: blanks, controls, format characters (zero-width
// space, joiners, direction marks, the byte-order mark), and the other default-ignorable ones
// (fillers, variation selectors), and the blank braille pattern, which is drawn as a blank.
bool showsNothing(char32_t c)
{
    if (QChar::isSpace(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || c == 0x2800 || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF);
}

} // namespace

std::optional<QString> chatText(const QJsonObject &body, QString *problem)
{
    const QJsonValue value = body.value(QStringLiteral("text"));
    if (!value.isString()) {
        *problem = QStringLiteral("缺少消息内容");
        return std::nullopt;
    }
    const QString text = value.toString();
    // JSON may write half of a character ("\ud800"); no UTF-8 can hold it, so it could not be
    // kept as it came.
    qsizetype characters = 0;
    bool visible = false;
    // Walks UTF-16 units but counts code points: a high surrogate followed by a low one is joined
    // and k skips the second, so characters grows once per pair. So 500 characters outside the BMP
    // (1000 units) pass, and 501 do not.
    for (qsizetype k = 0; k < text.size(); ++k, ++characters) {
        char32_t c = text[k].unicode();
        if (QChar::isHighSurrogate(c) && k + 1 < text.size() && text[k + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[k], text[k + 1]);
            ++k;
        } else if (QChar::isSurrogate(c)) {
            *problem =
                QStringLiteral("消息含有无效的字符（不成对的 UTF-16 代理项），请删除后再发送");
            return std::nullopt;
        }
        // One visible character anywhere is enough, but the loop still runs to the end so that any
        // unpaired surrogate later in the text is found.
        visible = visible || !showsNothing(c);
    }
    // Blank or invisible, it would alert the operators for nothing.
    if (!visible) {
        *problem = QStringLiteral("消息不能为空");
        return std::nullopt;
    }
    // Checked after visibility, so an over-long text of nothing but blanks gets the empty-message
    // problem.
    if (characters > maxTextLength) {
        *problem = QStringLiteral("消息过长（最多 %1 个字）").arg(maxTextLength);
        return std::nullopt;
    }
    return text;
}

} // namespace HttpUtil
