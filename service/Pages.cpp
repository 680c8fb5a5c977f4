/*
 * Builds the service's HTML pages as UTF-8 bytes. Each page function fills its own body template
 * with QString::arg and hands it to document, which adds the shared head, the stylesheet link and
 * the body class. Outside text passes through escapeHtml before it enters markup, and data for the
 * page scripts goes into an application/json script element through scriptJson. consoleAddress
 * builds the percent-encoded address that the console page keeps as loginAddress.
 */
#include "Pages.h"

#include "buildconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace Pages {

namespace {

QByteArray document(const QString &title, const QString &bodyClass, const QString &body)
{
    // All three values are filled in by one arg call, which replaces every marker in a single
    // pass, so a "%2" inside an escaped title is not filled in again. Only the title is escaped
    // here; the class and body go in as given, the body being markup already.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n"
                          "<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1\">\n"
                          "<title>%1</title>\n"
                          "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
                          "</head>\n<body class=\"%2\">\n%3</body>\n</html>\n")
        .arg(escapeHtml(title), bodyClass, body)
        .toUtf8();
}

} // namespace

QString escapeHtml(const QString &text)
{
    QString out;
    // The input length is reserved as a floor. Each of the five characters grows into an entity,
    // so the result may stand in element text and in single- or double-quoted attribute values.
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray scriptJson(const QJsonObject &object)
{
    // "<" only occurs inside JSON strings, where \u003c means the same character.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).replace("<", "\\u003c");
}

QByteArray consoleAddress(int line, const QString &username)
{
    return "/soft/?line=" + QByteArray::number(line) +
           "&username=" + QUrl::toPercentEncoding(username);
}

QByteArray login(int line, const QString &username, const QString &message)
{
    // The alert paragraph appears only for a non-empty message, which is escaped.
    const QString error =
        message.isEmpty()
            ? QString()
            : QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(escapeHtml(message));
    // All three markers are filled in one pass, so text in the message or user name that looks
    // like a marker stays as written. The user name is escaped because it sits in a quoted value
    // attribute; the line is a number.
    const QString body =
        QStringLiteral("<main class=\"card\">\n"
                       "<h1>珀薇兰客服台</h1>\n"
                       "<p class=\"sub\">客服登录</p>\n"
                       "%1"
                       "<form method=\"post\" action=\"/soft/login\" autocomplete=\"off\">\n"
                       "<label>系统ID<input name=\"line\" value=\"%2\" inputmode=\"numeric\" "
                       "required></label>\n"
                       "<label>用户名<input name=\"username\" value=\"%3\" required></label>\n"
                       "<label>密码<input type=\"password\" name=\"password\" id=\"password\" "
                       "autofocus required></label>\n"
                       "<button type=\"submit\" class=\"primary\">登录</button>\n"
                       "</form>\n"
                       "</main>\n")
            .arg(error, QString::number(line), escapeHtml(username));
    // The build's window title name is read as UTF-8, and document escapes it together with the
    // prefix.
    return document(QStringLiteral("登陆 - ") + QString::fromUtf8(buildconfig::windowTitleName),
                    QStringLiteral("login"), body);
}

// The text boxes' maxlength counts UTF-16 units, in which 500 characters outside the BMP take
// 1000; the service counts characters and refuses more than 500, with its reason.
QByteArray console(int line, const QString &username, const QJsonObject &initialState)
{
    // Works on a copy of the caller's state; the three keys set below replace any keys of the same
    // name in it.
    QJsonObject initial = initialState;
    initial.insert(QStringLiteral("line"), line);
    initial.insert(QStringLiteral("username"), username);
    // consoleAddress yields only ASCII, so Latin-1 decoding keeps it exact.
    initial.insert(QStringLiteral("loginAddress"),
                   QString::fromLatin1(consoleAddress(line, username)));
    // The user name appears twice: escaped in the header, and raw inside the JSON, where
    // scriptJson keeps it from closing the script element. %1 is used twice, so the line shows
    // both in the account label and in the visitor link.
    const QString body =
        QStringLiteral(
            "<header class=\"top\">\n"
            "<div class=\"who\"><strong>珀薇兰客服台</strong>"
            "<span class=\"account\">%1 · %2</span></div>\n"
            "<div class=\"tools\"><span id=\"myStatus\" class=\"badge\"></span>"
            "<button type=\"button\" id=\"goOnline\">上线</button>"
            "<button type=\"button\" id=\"goOffline\">下线</button>"
            "<button type=\"button\" id=\"signOff\">注销</button></div>\n"
            "</header>\n"
            "<section id=\"alert\" class=\"alert\" aria-live=\"polite\">"
            "<span id=\"alertText\"></span>"
            "<span class=\"actions\"><button type=\"button\" id=\"answer\" class=\"primary\" "
            "hidden>接听</button>"
            "<button type=\"button\" id=\"clear\" hidden>清除提醒</button></span></section>\n"
            "<section id=\"chat\" class=\"chat\" aria-live=\"polite\">"
            "<p class=\"empty\" id=\"empty\">还没有访客消息。访客页面：/visitor?line=%1</p>"
            "</section>\n"
            "<form id=\"reply\" class=\"compose\">"
            "<select id=\"replyTo\" aria-label=\"回复对象\"></select>"
            "<input id=\"replyText\" maxlength=\"1000\" placeholder=\"回复访客…\" "
            "autocomplete=\"off\">"
            "<button type=\"submit\" class=\"primary\">发送</button></form>\n"
            "<p id=\"notice\" class=\"notice\" hidden></p>\n"
            "<script type=\"application/json\" id=\"initial\">%3</script>\n"
            "<script src=\"/static/console.js\"></script>\n")
            .arg(QString::number(line), escapeHtml(username),
                 QString::fromUtf8(scriptJson(initial)));
    return document(QStringLiteral("对话 - 珀薇兰客服台"), QStringLiteral("console"), body);
}

QByteArray visitor(int line, int visitorNumber)
{
    // The visitor page script gets only the line and the visitor number.
    const QJsonObject initial{{QStringLiteral("line"), line},
                              {QStringLiteral("visitor"), visitorNumber}};
    const QString body =
        QStringLiteral("<header class=\"top\">\n"
                       "<div class=\"who\"><strong>在线客服</strong>"
                       "<span class=\"account\">您是访客 %1</span></div>\n"
                       "<div class=\"tools\"><span id=\"service\" class=\"badge\"></span>"
                       "<button type=\"button\" id=\"call\">呼叫客服</button></div>\n"
                       "</header>\n"
                       "<section id=\"callState\" class=\"alert\" aria-live=\"polite\"></section>\n"
                       "<section id=\"chat\" class=\"chat\" aria-live=\"polite\">"
                       "<p class=\"empty\" id=\"empty\">有问题请留言，客服会尽快回复。</p>"
                       "</section>\n"
                       "<form id=\"send\" class=\"compose\">"
                       "<input id=\"text\" maxlength=\"1000\" placeholder=\"输入消息…\" "
                       "autocomplete=\"off\" autofocus>"
                       "<button type=\"submit\" class=\"primary\">发送</button></form>\n"
                       "<p id=\"notice\" class=\"notice\" hidden></p>\n"
                       "<script type=\"application/json\" id=\"initial\">%2</script>\n"
                       "<script src=\"/static/visitor.js\"></script>\n")
            .arg(QString::number(visitorNumber), QString::fromUtf8(scriptJson(initial)));
    return document(QStringLiteral("访客 - 珀薇兰在线客服"), QStringLiteral("visitor"), body);
}

QByteArray notice(const QString &heading, const QString &text)
{
    // Heading and text are escaped for the body. The heading's use in the title is escaped once,
    // by document, not here.
    const QString body = QStringLiteral("<main class=\"card\">\n<h1>%1</h1>\n<p>%2</p>\n</main>\n")
                             .arg(escapeHtml(heading), escapeHtml(text));
    return document(heading + QStringLiteral(" - 珀薇兰客服台"), QStringLiteral("plain"), body);
}

} // namespace Pages
