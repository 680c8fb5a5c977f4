// The stand-in service's pages in a real browser engine: the console page's window
// variables s, m, i and functions upQuorvane, downQuorvane, changeQuorvane as the desktop
// client sees them, and the visitor page driving the console.

#include "HttpClient.h"
#include "ServiceProcess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

namespace {

// The user name and password mix CJK text with a space, "&" and "=", so a login only succeeds if
// consoleUrl percent-encodes the name correctly and the form submission encodes the password
// correctly.
const QString chineseName = QStringLiteral("客服小王");
const QString chinesePassword = QStringLiteral("密码 with spaces & =");

// How the client would classify a page variable: missing, undefined, null or kind:value.
const QString describeVars =
    QStringLiteral("['s','m','i'].map(function (n) {"
                   "  if (!Object.prototype.hasOwnProperty.call(window, n)) return 'missing';"
                   "  var v = window[n];"
                   "  if (v === undefined) return 'undefined';"
                   "  if (v === null) return 'null';"
                   "  return typeof v + ':' + String(v);"
                   "}).join('|')");

// Builds a double-quoted JavaScript string literal. It serializes a one-element JSON array
// compactly and cuts off the leading "[" and trailing "]", so quotes, backslashes, tags and CJK
// arrive intact. For example, the text a"b becomes ["a\"b"] and then "a\"b". The callers paste
// this literal into scripts with arg().
QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// A page that keeps what the browser tells its console.
class ListeningPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Every console message the page has reported, in the order it arrived.
    // otherSitesCannotDriveTheConsole searches it for the browser's refusal to frame the console.
    QStringList messages;

protected:
    // Only the message text is kept; the level, line number and source are dropped.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                  const QString &) override
    {
        messages.append(message);
    }
};

// Another site on this machine: a plain HTTP server on another loopback port that serves one
// page for "/" and a harmless page for anything else.
class OtherSite final : public QObject
{
public:
    // Each accepted connection gets a readyRead handler that buffers bytes per socket until the
    // header block is complete, then answers once and closes. Any request body is neither awaited
    // nor read.
    explicit OtherSite(const QByteArray &page) : m_page(page)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in several chunks, so the bytes collect in m_requests
                    // across readyRead calls until the headers end.
                    m_requests[socket] += socket->readAll();
                    const QByteArray request = m_requests[socket];
                    // The blank line "\r\n\r\n" ends the headers; until it has arrived, the
                    // handler waits for more data.
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // Only a request line that starts exactly with "GET / " gets the configured
                    // page. For example, "GET /inner HTTP/1.1" gets the small page whose body text
                    // the test expects to read "inner".
                    const QByteArray body = request.startsWith("GET / ")
                                                ? m_page
                                                : QByteArray("<!DOCTYPE html><p>inner</p>");
                    // Content-Length together with Connection: close tells the browser where the
                    // response ends. The socket is then closed after the write.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                    // The buffered request is dropped so the map does not keep an entry for a
                    // socket that is about to be deleted.
                    m_requests.remove(socket);
                });
                // The socket is deleted once it disconnects. Because the socket is also the
                // context object of both connections, its handlers go away with it.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The system picks a free port. url() reports a meaningful port only after this call has
    // succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
    }

private:
    QTcpServer m_server;
    QByteArray m_page;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

} // namespace

class TestConsoleServicePage : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before it creates the application object, which is the point at
    // which Qt WebEngine needs AA_ShareOpenGLContexts set.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

private:
    // The user name is fully percent-encoded as UTF-8, so a space, "&" or "=" cannot split the
    // query. Tests compare page->url() with this form, so it must match the address the service
    // leaves the page at after login.
    QUrl consoleUrl(int line, const QString &username) const
    {
        return m_service.url(QStringLiteral("/soft/?line=%1&username=%2")
                                 .arg(line)
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(username))));
    }
    // runJavaScript answers asynchronously, so this spins the event loop for up to 10 s until the
    // callback has stored the value. On a timeout it returns the text "<no answer>", which then
    // fails any comparison or toInt() == 1 check made by the caller.
    QVariant js(QWebEnginePage *page, const QString &code)
    {
        QVariant result;
        bool done = false;
        page->runJavaScript(code, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return QStringLiteral("<no answer>");
        return result;
    }
    QString jsText(QWebEnginePage *page, const QString &code) { return js(page, code).toString(); }
    // The spy is created before load() so that a quick loadFinished is not missed. The result is
    // true only if a load finishes within 20 s and the ok argument of the last emission is true.
    bool load(QWebEnginePage *page, const QUrl &url)
    {
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        page->load(url);
        return finished.wait(20000) && finished.last().value(0).toBool();
    }
    // Submits the login form the way a person would, and waits for the page that follows.
    bool submitLogin(QWebEnginePage *page, const QString &password)
    {
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        js(page, QStringLiteral("document.getElementById('password').value = %1;"
                                "document.querySelector('form').requestSubmit(); true")
                     .arg(jsString(password)));
        return finished.wait(20000);
    }
    // All pages share m_profile, so within one test the console and visitor pages see the same
    // cookie store. Each view is parented to nothing and kept in m_views, and it owns its page,
    // until cleanup.
    QWebEnginePage *newPage()
    {
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(new QWebEnginePage(m_profile.get(), view.get()));
        view->resize(596, 436);
        view->show();
        m_views.push_back(std::move(view));
        return m_views.back()->page();
    }
    // Returns nullptr at the first step that fails: the load, a title that is not the login
    // page's, the submit, or a title that has not become the console's within 10 s. Callers
    // QVERIFY the pointer.
    QWebEnginePage *loggedInConsole(int line, const QString &username, const QString &password)
    {
        QWebEnginePage *page = newPage();
        if (!load(page, consoleUrl(line, username)) ||
            !page->title().startsWith(QStringLiteral("登陆")) || !submitLogin(page, password))
            return nullptr;
        if (!QTest::qWaitFor([&] { return page->title() == QStringLiteral("对话 - 珀薇兰客服台"); },
                             10000))
            return nullptr;
        return page;
    }
    // Reads the service's record of page-function calls from the "calls" array of /test/log. If
    // the key is missing, the result is an empty array.
    QJsonArray callLog()
    {
        HttpClient control;
        return control.get(m_service.url(QStringLiteral("/test/log")))
            .json()
            .value(QStringLiteral("calls"))
            .toArray();
    }

    // One service process is started once for the whole run. init() resets its state before each
    // test.
    ServiceProcess m_service;
    // Recreated for every test, so cookies and sessions never carry from one test to the next.
    std::unique_ptr<QWebEngineProfile> m_profile;
    // The views, and through them the pages, that must all be destroyed before m_profile.
    std::vector<std::unique_ptr<QWebEngineView>> m_views;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginInThePage();
    void pageFunctionsTakeEffect();
    void visitorEventsReachPageVariables();
    void oddValuesAreAppliedExactly_data();
    void oddValuesAreAppliedExactly();
    void endedSessionReturnsPageToLogin();
    void visitorPageDrivesConsole();
    void otherSitesCannotDriveTheConsole();
    void replyChoiceFollowsPresentVisitors();
    void visitorPageSaysWhenTooFast();
    void consoleCarriesOnAfterServiceKilled();
    void pageCarriesOutControlOrders();
    void chatKeepsTheLatestEntries();
};

void TestConsoleServicePage::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.standardError()));
}

void TestConsoleServicePage::init()
{
    HttpClient control;
    // Clears the service state, so the call log, sessions and page variables start at their
    // initial values in every test.
    QCOMPARE(control.post(m_service.url(QStringLiteral("/test/reset")), "{}").status, 200);
    // A fresh browser for every test: off the record, no cookies from the last one.
    m_profile = std::make_unique<QWebEngineProfile>();
}

void TestConsoleServicePage::cleanup()
{
    // Views go first, then the profile, because pages must not outlive the profile they were
    // created with.
    m_views.clear();
    m_profile.reset();
}

void TestConsoleServicePage::loginInThePage()
{
    QWebEnginePage *page = newPage();
    QVERIFY(load(page, consoleUrl(1001, chineseName)));
    // The title carries the client's name and version, so it is compared exactly here, while other
    // checks only test its prefix.
    QCOMPARE(page->title(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
    // The user name from the address is offered in the form as it was typed.
    QCOMPARE(jsText(page, QStringLiteral("document.querySelector('[name=username]').value")),
             chineseName);
    // The words of the client's settings dialog.
    QCOMPARE(jsText(page, QStringLiteral("Array.from(document.querySelectorAll('label'),"
                                         " (l) => l.firstChild.textContent).join('|')")),
             QStringLiteral("系统ID|用户名|密码"));

    // The wrong password still loads a page, so submitLogin succeeds. The title and the error text
    // show that the login was refused.
    QVERIFY(submitLogin(page, QStringLiteral("wrong")));
    QTRY_VERIFY(page->title().startsWith(QStringLiteral("登陆")));
    QCOMPARE(jsText(page, QStringLiteral("document.querySelector('.error').textContent")),
             QStringLiteral("系统ID、用户名或密码不正确，请重新输入。"));

    QVERIFY(submitLogin(page, chinesePassword));
    QTRY_COMPARE(page->title(), QStringLiteral("对话 - 珀薇兰客服台"));
    // After login the page sits at the same address the test opened, with the line and user name
    // unchanged.
    QCOMPARE(page->url(), consoleUrl(1001, chineseName));
    // The state just after login: s is the number 0, m is an empty string and i holds the online
    // text, in describeVars' "kind:value" form.
    QCOMPARE(jsText(page, describeVars), QStringLiteral("number:0|string:|string:在线"));
    QCOMPARE(jsText(page, QStringLiteral("[typeof window.upQuorvane, typeof window.downQuorvane,"
                                         " typeof window.changeQuorvane].join()")),
             QStringLiteral("function,function,function"));
    // The session cookie is out of the page script's reach.
    QVERIFY(
        !jsText(page, QStringLiteral("document.cookie")).contains(QStringLiteral("qv_session")));
}

void TestConsoleServicePage::pageFunctionsTakeEffect()
{
    QWebEnginePage *page =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(page);
    // The trailing "true" makes the script's value a plain boolean, whatever the page function
    // returns.
    js(page, QStringLiteral("downQuorvane(); true"));
    QTRY_COMPARE(jsText(page, QStringLiteral("i")), QStringLiteral("离线"));
    QCOMPARE(jsText(page, QStringLiteral("document.getElementById('myStatus').textContent")),
             QStringLiteral("离线"));
    js(page, QStringLiteral("upQuorvane(); true"));
    QTRY_COMPARE(jsText(page, QStringLiteral("i")), QStringLiteral("在线"));

    // The spy is in place before changeQuorvane runs, so a load that finishes before the title
    // check is still counted.
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    js(page, QStringLiteral("changeQuorvane(); true"));
    QTRY_VERIFY(page->title().startsWith(QStringLiteral("登陆")));
    QVERIFY(loaded.count() > 0 || loaded.wait(10000));

    // The log lists the three calls in the order they were made, each tagged with the line and
    // user name of the console that made it.
    const QJsonArray expected{
        QJsonObject{{"function", "downQuorvane"}, {"line", 1001}, {"username", "demo"}},
        QJsonObject{{"function", "upQuorvane"}, {"line", 1001}, {"username", "demo"}},
        QJsonObject{{"function", "changeQuorvane"}, {"line", 1001}, {"username", "demo"}}};
    QCOMPARE(callLog(), expected);
    // Signed off for real: opening the console again asks for the password.
    QVERIFY(load(page, consoleUrl(1001, QStringLiteral("demo"))));
    QVERIFY(page->title().startsWith(QStringLiteral("登陆")));
}

void TestConsoleServicePage::visitorEventsReachPageVariables()
{
    QWebEnginePage *page =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(page);
    HttpClient control;
    // The message contains markup. Checking that #chat has no b element afterwards shows the text
    // was inserted as text, not as HTML.
    const QString text = QStringLiteral("请问 <b>包邮</b> 吗？");
    QCOMPARE(control
                 .postJson(m_service.url(QStringLiteral("/test/visitor/message")),
                           {{"line", 1001}, {"text", text}})
                 .status,
             200);
    // Once the message arrives, s reads 1 and m carries the visitor's text unchanged.
    QTRY_COMPARE(jsText(page, QStringLiteral("s + '|' + m")), QStringLiteral("1|") + text);
    QCOMPARE(jsText(page, QStringLiteral("document.getElementById('alertText').textContent")),
             QStringLiteral("新消息：") + text);
    QCOMPARE(js(page, QStringLiteral("document.querySelectorAll('#chat b').length")).toInt(), 0);

    // The service reports the calling visitor as number 2, which the alert text then has to match.
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/visitor/call")), {{"line", 1001}})
                 .json()
                 .value("visitor"),
             QJsonValue(2));
    // While the call rings, s reads 2 and the answer button is visible.
    QTRY_COMPARE(jsText(page, QStringLiteral("s + '|' + m")),
                 QStringLiteral("2|访客 2 正在呼叫您"));
    QCOMPARE(js(page, QStringLiteral("document.getElementById('answer').hidden")).toBool(), false);

    // The operator answers on the page: the page learns 3 from the service.
    js(page, QStringLiteral("document.getElementById('answer').click(); true"));
    // String(s) turns the number into text, so 3 compares as "3".
    QTRY_COMPARE(jsText(page, QStringLiteral("String(s)")), QStringLiteral("3"));
    QCOMPARE(js(page, QStringLiteral("document.getElementById('answer').hidden")).toBool(), true);
    // Connected, no longer calling: the line says only that.
    QCOMPARE(jsText(page, QStringLiteral("document.getElementById('alertText').textContent")),
             QStringLiteral("通话已接通：访客 2"));
    // The clear button takes s back to 0.
    js(page, QStringLiteral("document.getElementById('clear').click(); true"));
    QTRY_COMPARE(jsText(page, QStringLiteral("String(s)")), QStringLiteral("0"));
}

void TestConsoleServicePage::oddValuesAreAppliedExactly_data()
{
    // Each row holds a state request for /test/state and the describeVars result the page must
    // show. "undeclared" lists names expected to be absent from window, and "undefined" lists
    // names expected to exist with no value.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("expected");

    // The text "1" must stay a string: the expected result is "string:1", not "number:1".
    QTest::newRow("s numeric text")
        << QByteArray(R"({"s":"1"})") << QStringLiteral("string:1|string:|string:在线");
    // Fractions and values beyond the usual ones are passed through unchanged. For example, 7
    // shows as "number:7".
    QTest::newRow("s fraction") << QByteArray(R"({"s":2.5})")
                                << QStringLiteral("number:2.5|string:|string:在线");
    QTest::newRow("s out of range")
        << QByteArray(R"({"s":7})") << QStringLiteral("number:7|string:|string:在线");
    QTest::newRow("s null") << QByteArray(R"({"s":null})")
                            << QStringLiteral("null|string:|string:在线");
    QTest::newRow("s undeclared") << QByteArray(R"({"undeclared":["s"]})")
                                  << QStringLiteral("missing|string:|string:在线");
    QTest::newRow("s and m undeclared") << QByteArray(R"({"undeclared":["s","m"]})")
                                        << QStringLiteral("missing|missing|string:在线");
    QTest::newRow("s declared without value")
        << QByteArray(R"({"undefined":["s"]})") << QStringLiteral("undefined|string:|string:在线");
    QTest::newRow("m null") << QByteArray(R"({"s":1,"m":null})")
                            << QStringLiteral("number:1|null|string:在线");
    QTest::newRow("m undeclared") << QByteArray(R"({"undeclared":["m"]})")
                                  << QStringLiteral("number:0|missing|string:在线");
    QTest::newRow("i null") << QByteArray(R"({"i":null})")
                            << QStringLiteral("number:0|string:|null");
}

void TestConsoleServicePage::oddValuesAreAppliedExactly()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, expected);

    QWebEnginePage *page =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(page);
    // The line is added here so that no data row has to repeat it.
    QJsonObject body = QJsonDocument::fromJson(request).object();
    body.insert(QStringLiteral("line"), 1001);
    HttpClient control;
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/state")), body).status, 200);

    // On the open page, through its own poll...
    QTRY_COMPARE(jsText(page, describeVars), expected);
    // ...and on a page served afresh, from the moment it has loaded.
    QVERIFY(load(page, consoleUrl(1001, QStringLiteral("demo"))));
    QCOMPARE(page->title(), QStringLiteral("对话 - 珀薇兰客服台"));
    QCOMPARE(jsText(page, describeVars), expected);
    // Even when variables are removed, the page functions are still defined after a fresh load.
    QCOMPARE(jsText(page, QStringLiteral("typeof upQuorvane")), QStringLiteral("function"));

    // A variable taken away comes back when the service sets it again.
    QCOMPARE(control
                 .postJson(m_service.url(QStringLiteral("/test/state")),
                           {{"line", 1001}, {"s", 2}, {"m", "x"}, {"i", "忙碌"}})
                 .status,
             200);
    QTRY_COMPARE(jsText(page, describeVars), QStringLiteral("number:2|string:x|string:忙碌"));
}

void TestConsoleServicePage::endedSessionReturnsPageToLogin()
{
    QWebEnginePage *page = loggedInConsole(1001, chineseName, chinesePassword);
    QVERIFY(page);
    HttpClient control;
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/logout")), {{"line", 1001}})
                 .json()
                 .value("ended"),
             QJsonValue(1));
    // The page goes back to the login form by itself within 10 s and keeps the console's address.
    QTRY_VERIFY_WITH_TIMEOUT(page->title().startsWith(QStringLiteral("登陆")), 10000);
    QCOMPARE(page->url(), consoleUrl(1001, chineseName));
}

void TestConsoleServicePage::visitorPageDrivesConsole()
{
    QWebEnginePage *console =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(console);
    QWebEnginePage *visitor = newPage();
    // The visitor page opens in the same profile as the console, in a separate view.
    QVERIFY(load(visitor, m_service.url(QStringLiteral("/visitor?line=1001"))));
    QCOMPARE(visitor->title(), QStringLiteral("访客 - 珀薇兰在线客服"));
    QTRY_COMPARE(jsText(visitor, QStringLiteral("document.getElementById('service').textContent")),
                 QStringLiteral("客服在线"));

    // An img tag with an onerror handler. If either page inserted the text as HTML, an img element
    // would appear and window.hacked would be set; the checks below expect neither.
    const QString text = QStringLiteral("<img src=x onerror=\"window.hacked=1\">你好");
    js(visitor, QStringLiteral("document.getElementById('text').value = %1;"
                               "document.getElementById('send').requestSubmit(); true")
                    .arg(jsString(text)));
    QTRY_COMPARE(jsText(console, QStringLiteral("s + '|' + m")), QStringLiteral("1|") + text);
    QTRY_VERIFY(jsText(console, QStringLiteral("document.getElementById('chat').textContent"))
                    .contains(text));
    QCOMPARE(js(console, QStringLiteral("document.querySelectorAll('img').length")).toInt(), 0);
    QCOMPARE(jsText(console, QStringLiteral("typeof window.hacked")), QStringLiteral("undefined"));
    QCOMPARE(js(visitor, QStringLiteral("document.querySelectorAll('img').length")).toInt(), 0);

    // The operator replies; the visitor sees it.
    QTRY_COMPARE(jsText(console, QStringLiteral("document.getElementById('replyTo').value")),
                 QStringLiteral("1"));
    js(console, QStringLiteral("document.getElementById('replyText').value = '马上为您查询';"
                               "document.getElementById('reply').requestSubmit(); true"));
    QTRY_VERIFY(jsText(visitor, QStringLiteral("document.getElementById('chat').textContent"))
                    .contains(QStringLiteral("马上为您查询")));

    // A call placed on the visitor page rings on the console and is answered there.
    js(visitor, QStringLiteral("document.getElementById('call').click(); true"));
    // The call from the same visitor page rings as visitor 1, so s reads 2 and m names visitor 1.
    QTRY_COMPARE(jsText(console, QStringLiteral("s + '|' + m")),
                 QStringLiteral("2|访客 1 正在呼叫您"));
    js(console, QStringLiteral("document.getElementById('answer').click(); true"));
    QTRY_COMPARE(jsText(console, QStringLiteral("String(s)")), QStringLiteral("3"));
    QTRY_VERIFY(jsText(visitor, QStringLiteral("document.getElementById('callState').textContent"))
                    .contains(QStringLiteral("已接通")));
}

void TestConsoleServicePage::otherSitesCannotDriveTheConsole()
{
    QWebEnginePage *console =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(console);

    // What a page on another port of the same address could try: to the browser it is the
    // same site, so the operator's SameSite=Strict cookie goes along with every request.
    const QString service = m_service.url(QString()).toString();
    // The page fires several cross-site requests at the service. It submits a form POST to
    // /soft/api/down into the sink frame, and the sink's first load submits a text/plain form
    // whose name=value body reads {"line":1001,"text":"x","pad":"="}. It also sends no-cors
    // fetches with credentials and one JSON fetch, and frames the console. window.sent counts sink
    // loads and window.fetched turns true once all fetches have settled.
    const QByteArray attack =
        QStringLiteral(
            "<!DOCTYPE html><html><body>"
            "<iframe name=\"sink\" id=\"sink\"></iframe>"
            "<form id=\"down\" method=\"post\" action=\"%1/soft/api/down\" target=\"sink\">"
            "<input name=\"x\" value=\"1\"></form>"
            "<form id=\"inject\" method=\"post\" enctype=\"text/plain\" target=\"sink\" "
            "action=\"%1/test/visitor/message\">"
            "<input name='{\"line\":1001,\"text\":\"x\",\"pad\":\"' value='\"}'></form>"
            "<iframe id=\"framed\" src=\"%1/soft/?line=1001&amp;username=demo\"></iframe>"
            "<iframe id=\"own\" src=\"/inner\"></iframe>"
            "<script>"
            "window.sent = 0;"
            "const sink = document.getElementById('sink');"
            "sink.addEventListener('load', () => {"
            "  window.sent += 1;"
            "  if (window.sent === 1) document.getElementById('inject').submit();"
            "});"
            "const blind = (path, body) => fetch('%1' + path, {method: 'POST', mode: 'no-cors',"
            "  credentials: 'include', headers: {'Content-Type': 'text/plain'}, body: body})"
            "  .catch(() => null);"
            "window.fetched = false;"
            "Promise.allSettled(["
            "  blind('/test/state', JSON.stringify({line: 1001, s: 2, m: 'hacked'})),"
            "  blind('/test/visitor/call', JSON.stringify({line: 1001})),"
            "  fetch('%1/test/visitor/message', {method: 'POST', headers: "
            "    {'Content-Type': 'application/json'}, body: JSON.stringify({line: 1001, "
            "    text: 'x'})}).catch(() => null),"
            "  blind('/soft/api/signoff', '{}'),"
            "]).then(() => { window.fetched = true; });"
            "document.getElementById('down').submit();"
            "</script></body></html>")
            .arg(service.chopped(service.endsWith(QLatin1Char('/')) ? 1 : 0))
            .toUtf8();
    // The server lives on the stack until the test returns, so the page's frames can still reach
    // it while the checks run.
    OtherSite other(attack);
    QVERIFY(other.listen());

    // This view is not in m_views. It uses the same profile, so the operator's cookie is available
    // to it, and it is destroyed at the end of the function, before cleanup resets the profile.
    auto view = std::make_unique<QWebEngineView>();
    auto *page = new ListeningPage(m_profile.get(), view.get());
    view->setPage(page);
    view->resize(800, 600);
    view->show();
    QVERIFY(load(page, other.url()));
    // Waits until both form submissions have loaded into the sink and every fetch has settled, so
    // the checks below see the final state.
    QTRY_VERIFY_WITH_TIMEOUT(
        js(page, QStringLiteral("window.fetched && window.sent >= 2")).toBool(), 20000);

    // Nothing the other page sent took effect: still signed in, online, no alert, nothing
    // injected, no page function logged.
    QCOMPARE(callLog().size(), 0);
    HttpClient control;
    const QJsonObject accounts = control.get(m_service.url(QStringLiteral("/test/state?line=1001")))
                                     .json()
                                     .value(QStringLiteral("accounts"))
                                     .toArray()
                                     .at(0)
                                     .toObject();
    // Still exactly one session, and the variables are unchanged from their initial values.
    QCOMPARE(accounts.value(QStringLiteral("sessions")).toInt(), 1);
    QCOMPARE(accounts.value(QStringLiteral("vars")).toObject(),
             (QJsonObject{{"s", 0}, {"m", ""}, {"i", QStringLiteral("在线")}}));
    // The browser refused to show the console inside the other site's page...
    const QString origin = service.chopped(service.endsWith(QLatin1Char('/')) ? 1 : 0);
    // Accepts a refusal message that names the console's origin and mentions either
    // frame-ancestors or X-Frame-Options, whichever header caused the browser to block the frame.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(page->messages.begin(), page->messages.end(),
                    [&](const QString &m) {
                        return m.contains(QStringLiteral("Refused to")) && m.contains(origin) &&
                               (m.contains(QStringLiteral("frame-ancestors")) ||
                                m.contains(QStringLiteral("X-Frame-Options")));
                    }),
        10000);
    // ...while a page of the other site's own loads in a frame as usual.
    QTRY_COMPARE(jsText(page, QStringLiteral("document.getElementById('own').contentDocument"
                                             ".body.textContent")),
                 QStringLiteral("inner"));
    // The console page itself still works: its own requests go through.
    QCOMPARE(jsText(console, describeVars), QStringLiteral("number:0|string:|string:在线"));
    // A call made from the console itself still takes effect, so the protections do not block the
    // page's own requests.
    js(console, QStringLiteral("downQuorvane(); true"));
    QTRY_COMPARE(jsText(console, QStringLiteral("i")), QStringLiteral("离线"));
    QCOMPARE(console->title(), QStringLiteral("对话 - 珀薇兰客服台"));
}

void TestConsoleServicePage::replyChoiceFollowsPresentVisitors()
{
    // A separate service started with --visitor-idle 2. The test expects a visitor page that stops
    // polling to drop out of the reply list within 10 s.
    ServiceProcess service;
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(),
                           {QStringLiteral("--test-control"), QStringLiteral("--visitor-idle"),
                            QStringLiteral("2")}),
             qPrintable(service.standardError()));
    QWebEnginePage *console = newPage();
    QVERIFY(load(console, service.url(QStringLiteral("/soft/?line=1001&username=demo"))));
    QVERIFY(submitLogin(console, QStringLiteral("demo-pass")));
    QTRY_COMPARE(console->title(), QStringLiteral("对话 - 珀薇兰客服台"));
    // Lists each option as value:text joined with "|". With no visitors there is a single
    // placeholder whose value is empty.
    const QString options = QStringLiteral("Array.from(document.getElementById('replyTo').options)"
                                           ".map((o) => o.value + ':' + o.textContent).join('|')");
    QCOMPARE(jsText(console, options), QStringLiteral(":暂无访客"));
    // The list is as wide as the same list left to its own width, so no entry is cut off.
    const QString fits =
        QStringLiteral("(() => { const list = document.getElementById('replyTo');"
                       " const free = list.cloneNode(true); free.removeAttribute('id');"
                       " free.style.position = 'absolute'; free.style.visibility = 'hidden';"
                       " document.body.append(free); const need = free.offsetWidth;"
                       " free.remove(); return list.offsetWidth + '/' + need + ':' +"
                       " (list.offsetWidth >= need); })()");
    QString widths = jsText(console, fits);
    QVERIFY2(widths.endsWith(QStringLiteral(":true")), qPrintable(widths));

    HttpClient leaving;
    HttpClient staying;
    // Each client opens the visitor page once, and the console then lists two visitors.
    QCOMPARE(leaving.get(service.url(QStringLiteral("/visitor?line=1001"))).status, 200);
    QCOMPARE(staying.get(service.url(QStringLiteral("/visitor?line=1001"))).status, 200);
    QTRY_COMPARE(jsText(console, options), QStringLiteral("1:访客 1|2:访客 2"));
    widths = jsText(console, fits);
    QVERIFY2(widths.endsWith(QStringLiteral(":true")), qPrintable(widths));
    // Visitor 1 is selected so the test can watch the selection move when that visitor goes idle.
    js(console, QStringLiteral("document.getElementById('replyTo').value = '1'; true"));

    // Visitor 1's page is gone; visitor 2's keeps asking. The choice follows.
    const QUrl state = service.url(QStringLiteral("/visitor/api/state?line=1001"));
    // Each retry polls the state for the staying client only, so only the leaving client goes
    // idle. The wait ends when the list holds only visitor 2.
    QTRY_VERIFY_WITH_TIMEOUT(staying.get(state).status == 200 &&
                                 jsText(console, options) == QStringLiteral("2:访客 2"),
                             10000);
    // The selection followed to the remaining visitor instead of staying on the one that left.
    QCOMPARE(jsText(console, QStringLiteral("document.getElementById('replyTo').value")),
             QStringLiteral("2"));
}

void TestConsoleServicePage::visitorPageSaysWhenTooFast()
{
    QByteArray visitorCookie;
    // Captures the qv_visitor cookie as the profile stores it, so the network manager below can
    // send messages as the same visitor.
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
            [&](const QNetworkCookie &cookie) {
                if (cookie.name() == "qv_visitor")
                    visitorCookie = cookie.value();
            });
    QWebEnginePage *visitor = newPage();
    QVERIFY(load(visitor, m_service.url(QStringLiteral("/visitor?line=1001"))));
    QTRY_VERIFY(!visitorCookie.isEmpty());

    // The same visitor writes faster than it may from elsewhere meanwhile (how fast the page's
    // own requests leave the browser engine is not up to the test).
    QNetworkAccessManager network;
    // The request is built once, with the visitor's cookie set by hand, and posted again on every
    // timer tick.
    QNetworkRequest request(m_service.url(QStringLiteral("/visitor/api/message?line=1001")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Cookie", "qv_visitor=" + visitorCookie);
    QTimer flood;
    // Each reply is deleted when it finishes, so the flood does not leak replies.
    connect(&flood, &QTimer::timeout, this, [&] {
        QNetworkReply *reply = network.post(request, QByteArray(R"({"text":"刷屏"})"));
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    // Posts every 20 ms until it is stopped below.
    flood.start(20);

    const QString notice = QStringLiteral("document.getElementById('notice').textContent");
    const QString tooFast = QStringLiteral("消息发送过于频繁，请稍等片刻再发送。");
    QString text;
    bool refused = false;
    // Up to five attempts, each waiting 2 s for the refusal notice. text holds the message of the
    // last attempt, which the checks below use.
    for (int attempt = 1; attempt <= 5 && !refused; ++attempt) {
        text = QStringLiteral("我的问题 %1").arg(attempt);
        js(visitor, QStringLiteral("document.getElementById('text').value = %1;"
                                   "document.getElementById('send').requestSubmit(); true")
                        .arg(jsString(text)));
        refused = QTest::qWaitFor([&] { return jsText(visitor, notice) == tooFast; }, 2000);
    }
    flood.stop();
    // The page says so in plain words and keeps the text; its poll, going on, leaves the
    // notice alone.
    QVERIFY(refused);
    // The refused message stays in the input field for the visitor to resend.
    QCOMPARE(jsText(visitor, QStringLiteral("document.getElementById('text').value")), text);
    // Waits 1.5 s so at least one poll of the page runs, then checks that the notice is still
    // shown.
    QTest::qWait(1500);
    QCOMPARE(jsText(visitor, notice), tooFast);
    // Sent again a moment later, it goes through.
    const QString chat = QStringLiteral("document.getElementById('chat').textContent");
    QVERIFY(!jsText(visitor, chat).contains(text));
    // Resubmits without setting the field, so the text kept from the refused attempt is what gets
    // sent.
    js(visitor, QStringLiteral("document.getElementById('send').requestSubmit(); true"));
    QTRY_VERIFY(jsText(visitor, chat).contains(text));
    QTRY_VERIFY(js(visitor, QStringLiteral("document.getElementById('notice').hidden")).toBool());
}

void TestConsoleServicePage::consoleCarriesOnAfterServiceKilled()
{
    QTemporaryDir dir;
    // The state file lives in a temporary directory that outlives the restart below, so the second
    // process starts from the first one's stored state.
    const QStringList options{QStringLiteral("--test-control"), QStringLiteral("--state"),
                              dir.filePath(QStringLiteral("state.db"))};
    ServiceProcess service;
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options),
             qPrintable(service.standardError()));
    QWebEnginePage *console = newPage();
    QVERIFY(load(console, service.url(QStringLiteral("/soft/?line=1001&username=demo"))));
    QVERIFY(submitLogin(console, QStringLiteral("demo-pass")));
    QTRY_COMPARE(console->title(), QStringLiteral("对话 - 珀薇兰客服台"));
    HttpClient control;
    const auto visitorSays = [&](const QString &text) {
        return control
            .postJson(service.url(QStringLiteral("/test/visitor/message")),
                      {{"line", 1001}, {"text", text}})
            .status;
    };
    QCOMPARE(visitorSays(QStringLiteral("停机之前")), 200);
    QTRY_COMPARE(jsText(console, QStringLiteral("s + '|' + m")), QStringLiteral("1|停机之前"));

    // Kills the process abruptly, without a clean shutdown.
    service.process().kill();
    QVERIFY(service.process().waitForFinished(10000));
    // The page notices the outage and waits.
    QTRY_VERIFY_WITH_TIMEOUT(
        !js(console, QStringLiteral("document.getElementById('notice').hidden")).toBool(), 10000);
    // The restart reuses the old port, so the page's address and cookie still point at the
    // service.
    const QString port = QString::number(service.port());
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options,
                           QStringLiteral("127.0.0.1:") + port),
             qPrintable(service.standardError()));

    // The same page, without a new login, goes on with the next alert.
    QCOMPARE(visitorSays(QStringLiteral("重启之后")), 200);
    QTRY_COMPARE_WITH_TIMEOUT(jsText(console, QStringLiteral("s + '|' + m")),
                              QStringLiteral("1|重启之后"), 10000);
    QCOMPARE(console->title(), QStringLiteral("对话 - 珀薇兰客服台"));
    QTRY_VERIFY(js(console, QStringLiteral("document.getElementById('notice').hidden")).toBool());
    // The message from before the outage is still in the chat after the restart.
    QVERIFY(jsText(console, QStringLiteral("document.getElementById('chat').textContent"))
                .contains(QStringLiteral("停机之前")));
}

// What the chaos bench asks of the page: the answer button pressed, the page's thread stuck.
void TestConsoleServicePage::pageCarriesOutControlOrders()
{
    QWebEnginePage *console =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(console);
    HttpClient control;
    // The call rings, so s reads 2 before the order is sent.
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/visitor/call")), {{"line", 1001}})
                 .status,
             200);
    QTRY_COMPARE(jsText(console, QStringLiteral("String(s)")), QStringLiteral("2"));
    const QUrl order = m_service.url(QStringLiteral("/test/page"));
    // The "answer" order makes the page answer the call. The service's own state, read below,
    // shows s at 3 as well.
    QCOMPARE(control.postJson(order, {{"line", 1001}, {"do", "answer"}}).status, 200);
    QTRY_COMPARE(jsText(console, QStringLiteral("String(s)")), QStringLiteral("3"));
    // Answered through the service, as the button does.
    const QJsonArray accounts = control.get(m_service.url(QStringLiteral("/test/state?line=1001")))
                                    .json()
                                    .value("accounts")
                                    .toArray();
    QCOMPARE(accounts.at(0).toObject().value("vars").toObject().value("s"), QJsonValue(3));

    // Busy: while the order runs the page answers no script; before and after it does.
    QCOMPARE(control.postJson(order, {{"line", 1001}, {"do", "busy"}, {"ms", 3000}}).status, 200);
    QElapsedTimer clock;
    clock.start();
    qint64 longestGap = 0;
    qint64 last = 0;
    while (clock.elapsed() < 6000) {
        // A timeout returns "<no answer>", whose toInt() is 0, so every call must have been
        // answered.
        QVERIFY(js(console, QStringLiteral("1")).toInt() == 1);
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    }
    // At least 2000 ms without an answer shows the page really was stuck. The loop continuing
    // afterwards shows it recovered.
    QVERIFY2(longestGap >= 2000, qPrintable(QString::number(longestGap)));
    QCOMPARE(console->title(), QStringLiteral("对话 - 珀薇兰客服台"));
}

// The page stays open all day: it shows the latest 200 entries, on load and as they come.
void TestConsoleServicePage::chatKeepsTheLatestEntries()
{
    HttpClient control;
    const auto visitorSays = [&](int n) {
        return control
            .postJson(m_service.url(QStringLiteral("/test/visitor/message")),
                      {{"line", 1001}, {"text", QStringLiteral("消息%1").arg(n)}})
            .status;
    };
    // 210 messages are posted before login. Of them, the page must show the latest 200 on load:
    // message 11 through message 210, since 210 − 200 + 1 = 11.
    for (int n = 1; n <= 210; ++n)
        QCOMPARE(visitorSays(n), 200);
    QWebEnginePage *console =
        loggedInConsole(1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(console);
    const QString shown =
        QStringLiteral("(() => { const e = document.querySelectorAll('#chat .entry');"
                       " return e.length + '|' + e[0].querySelector('.text').textContent + '|' +"
                       " e[e.length - 1].querySelector('.text').textContent; })()");
    QCOMPARE(jsText(console, shown), QStringLiteral("200|消息11|消息210"));
    QCOMPARE(visitorSays(211), 200);
    // Message 211 pushes out message 11, so the page shows message 12 through message 211 and
    // still 200 entries.
    QTRY_COMPARE(jsText(console, shown), QStringLiteral("200|消息12|消息211"));
    // Each entry keeps its sender and the time of day, to the second.
    const QString meta = jsText(console, QStringLiteral("document.querySelector('#chat .entry"
                                                        " .meta').textContent"));
    // The expected format is the sender, a middle dot, then the time as h:mm:ss or hh:mm:ss.
    QVERIFY2(QRegularExpression(QStringLiteral("^访客 \\d+ · \\d{1,2}:\\d{2}:\\d{2}$"))
                 .match(meta)
                 .hasMatch(),
             qPrintable(meta));
}

// QTEST_MAIN creates the application, calling initMain first, and runs the private slots in order
// with init and cleanup around each test.
QTEST_MAIN(TestConsoleServicePage)
#include "tst_consoleservicepage.moc"
