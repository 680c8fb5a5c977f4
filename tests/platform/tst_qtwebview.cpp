#include "platform/PageClicks.h"
#include "platform/QtWebView.h"
#include "platform/TestPageServer.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <limits>
#include <memory>

namespace QTest {
template <> char *toString(const PageValue &value)
{
    return qstrdup(value.debugText().toUtf8().constData());
}
} // namespace QTest

namespace {

QByteArray page(const QByteArray &title, const QByteArray &script, const QByteArray &body = {})
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><script>" + script + "</script></head><body>" + body + "</body></html>";
}

} // namespace

// The real embedded browser over a loopback page.
class tst_QtWebView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void snapshotKinds_data();
    void snapshotKinds();
    void snapshotForGoneContextIsDropped();
    void downloadComplete_data();
    void downloadComplete();
    void callFunction();
    void functionCallScript_data();
    void functionCallScript();
    void rightClickShowsNoMenu();

private:
    bool open(const QByteArray &html);
    PageSnapshot snapshot();
    QVariant evaluate(const QString &script);

    TestPageServer m_server;
    std::unique_ptr<QtWebView> m_web;
};

void tst_QtWebView::init()
{
    m_web = std::make_unique<QtWebView>();
    m_web->widget()->resize(600, 420);
    m_web->widget()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_web->widget()));
}

void tst_QtWebView::cleanup()
{
    m_web.reset();
}

bool tst_QtWebView::open(const QByteArray &html)
{
    static int n = 0;
    const QByteArray path = "/page" + QByteArray::number(++n);
    m_server.setPage(path, html);
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(m_server.url(QString::fromLatin1(path)));
    return complete.wait(20000);
}

PageSnapshot tst_QtWebView::snapshot()
{
    std::optional<PageSnapshot> answer;
    m_web->takeSnapshot(this, [&answer](const PageSnapshot &s) { answer = s; });
    (void)QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000);
    return answer.value_or(PageSnapshot());
}

QVariant tst_QtWebView::evaluate(const QString &script)
{
    std::optional<QVariant> result;
    m_web->view()->page()->runJavaScript(script, [&result](const QVariant &v) { result = v; });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, 10000);
    return result.value_or(QVariant());
}

void tst_QtWebView::snapshotKinds_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<PageValue>("s");
    QTest::addColumn<PageValue>("m");
    QTest::addColumn<PageValue>("i");

    const auto text = [](const QString &t) { return PageValue::text(t); };
    QTest::newRow("console page") << QByteArray("var s = 2, m = '访客 1 正在呼叫您', i = '在线';")
                                  << QByteArray() << PageValue::number(2)
                                  << text(QStringLiteral("访客 1 正在呼叫您"))
                                  << text(QStringLiteral("在线"));
    QTest::newRow("missing") << QByteArray() << QByteArray() << PageValue::missing()
                             << PageValue::missing() << PageValue::missing();
    QTest::newRow("declared without value")
        << QByteArray("var s; var m; var i = undefined;") << QByteArray() << PageValue::empty()
        << PageValue::empty() << PageValue::empty();
    QTest::newRow("null") << QByteArray("var s = null, m = null, i = null;") << QByteArray()
                          << PageValue::null() << PageValue::null() << PageValue::null();
    QTest::newRow("fraction, numeric text, minus zero")
        << QByteArray("var s = 2.5, m = '1', i = -0;") << QByteArray() << PageValue::number(2.5)
        << text(QStringLiteral("1")) << PageValue::number(0);
    QTest::newRow("not finite") << QByteArray("var s = NaN, m = Infinity, i = 1e21;")
                                << QByteArray()
                                << PageValue::number(std::numeric_limits<double>::quiet_NaN())
                                << PageValue::number(std::numeric_limits<double>::infinity())
                                << PageValue::number(1e21);
    QTest::newRow("boolean and objects")
        << QByteArray("var s = true, m = {a: 1}, i = [1, 2];") << QByteArray()
        << PageValue::boolean(true) << PageValue::other(QStringLiteral("[object Object]"))
        << PageValue::other(QStringLiteral("1,2"));
    QTest::newRow("let and const are no window properties")
        << QByteArray("let s = 1; const m = 'x'; var i = 'y';") << QByteArray()
        << PageValue::missing() << PageValue::missing() << text(QStringLiteral("y"));
    QTest::newRow("deleted, function, element")
        << QByteArray("window.s = 1; delete window.s; function m() {}") << QByteArray("<p id=i>")
        << PageValue::missing() << PageValue::other(QStringLiteral("function m() {}"))
        << PageValue::other(QStringLiteral("[object HTMLParagraphElement]"));
    QTest::newRow("text that looks like the reply")
        << QByteArray(
               R"(var s = 1, m = '"},"s":{"k":"number","v":"3"}\u2028\n\t\\ \ud83d\ude00 客';)"
               R"( var i = '\ud800';)")
        << QByteArray() << PageValue::number(1)
        << text(QStringLiteral("\"},\"s\":{\"k\":\"number\",\"v\":\"3\"}\u2028\n\t\\ 😀 客"))
        << text(QString(QChar(0xd800)));
    QTest::newRow("page redefines what scripts rely on")
        << QByteArray("JSON.stringify = function () { return '{}'; }; JSON.parse = null;"
                      " String = null; Object.prototype.toString = function () { throw 1; };"
                      " var s = 3, m = 'ok', i = {};")
        << QByteArray() << PageValue::number(3) << text(QStringLiteral("ok"))
        << PageValue::other(QString());
    QTest::newRow("getter that throws")
        << QByteArray("Object.defineProperty(window, 's', {get: function () { throw 1; }});"
                      " var m = '', i = 'x';")
        << QByteArray() << PageValue::missing() << text(QString()) << text(QStringLiteral("x"));
}

void tst_QtWebView::snapshotKinds()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, body);
    QFETCH(PageValue, s);
    QFETCH(PageValue, m);
    QFETCH(PageValue, i);

    QVERIFY(open(page("kinds", script, body)));
    const PageSnapshot snap = snapshot();
    QVERIFY(snap.answered);
    QCOMPARE(snap.s, s);
    QCOMPARE(snap.m, m);
    QCOMPARE(snap.i, i);
}

void tst_QtWebView::snapshotForGoneContextIsDropped()
{
    QVERIFY(open(page("ctx", "var s = 1, m = 'a', i = 'b';")));
    bool goneCalled = false;
    auto gone = std::make_unique<QObject>();
    m_web->takeSnapshot(gone.get(), [&goneCalled](const PageSnapshot &) { goneCalled = true; });
    gone.reset();
    // Answers come in order: once the later one is in, the earlier one had its chance.
    QVERIFY(snapshot().answered);
    QVERIFY(!goneCalled);
}

void tst_QtWebView::downloadComplete_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("stop");
    QTest::newRow("page") << "/served" << false;
    QTest::newRow("not found") << "/nowhere" << false;
    QTest::newRow("refused") << "refused" << false;
    QTest::newRow("stopped") << "/hang" << true;
}

void tst_QtWebView::downloadComplete()
{
    QFETCH(QString, target);
    QFETCH(bool, stop);

    m_server.setPage("/served", page("已加载", "var s = 0;"));
    QUrl url = m_server.url(target);
    if (target == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    }
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(url);
    QVERIFY(m_web->isBusy());
    if (stop) {
        QTRY_VERIFY(m_server.requests.contains("/hang"));
        QVERIFY(m_web->isBusy());
        m_web->view()->stop();
    }
    QVERIFY(complete.wait(20000));
    QVERIFY(!m_web->isBusy());
    if (target == QLatin1String("/served"))
        QCOMPARE(m_web->locationName(), QStringLiteral("已加载"));
    // One notification per load.
    QTest::qWait(200);
    QCOMPARE(complete.size(), 1);
}

void tst_QtWebView::callFunction()
{
    QVERIFY(open(page("cmd", "var s = 0, m = '', i = '离线', calls = [];"
                             " function upQuorvane() { i = '在线'; calls.push('up'); }"
                             " function downQuorvane() { calls.push('down'); throw 1; }"
                             " var changeQuorvane = 5;")));
    m_web->callFunction(QStringLiteral("upQuorvane"));
    // Not a function, not there: nothing happens, the page goes on.
    m_web->callFunction(QStringLiteral("changeQuorvane"));
    m_web->callFunction(QStringLiteral("noSuchFunction"));
    m_web->callFunction(QStringLiteral("downQuorvane"));
    m_web->callFunction(QStringLiteral("upQuorvane();calls.push('injected')"));
    QTRY_COMPARE(evaluate(QStringLiteral("calls.join(',')")).toString(), QStringLiteral("up,down"));
    const PageSnapshot snap = snapshot();
    QCOMPARE(snap.i, PageValue::text(QStringLiteral("在线")));
    QCOMPARE(snap.s, PageValue::number(0));
}

void tst_QtWebView::functionCallScript_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("runs");
    QTest::newRow("page command") << "upQuorvane" << true;
    QTest::newRow("dollar and underscore") << "$_a1" << true;
    QTest::newRow("code") << "a();b" << false;
    QTest::newRow("quote") << "a\"]);alert(1);//" << false;
    QTest::newRow("blank") << "up Quorvane" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "1a" << false;
}

void tst_QtWebView::functionCallScript()
{
    QFETCH(QString, name);
    QFETCH(bool, runs);
    const QString script = QtWebView::functionCallScript(name);
    QCOMPARE(!script.isEmpty(), runs);
    if (runs)
        QVERIFY(script.contains(QLatin1Char('"') + name + QLatin1Char('"')));
}

void tst_QtWebView::rightClickShowsNoMenu()
{
    const QByteArray counting = "var menus = 0, downs = 0;"
                                " addEventListener('mousedown', function () { ++downs; });"
                                " addEventListener('contextmenu', function () { ++menus; });";
    const QByteArray body = "<div style='height:400px'>页面</div>";

    // Over two pages: the setting holds after a navigation too.
    for (int load = 0; load < 2; ++load) {
        QVERIFY(open(page("menu", counting, body)));
        QVERIFY(rightClickUntilPageSees(m_web->view()));
        // The page saw the click...
        QVERIFY(pageNumber(m_web->view(), QStringLiteral("menus")) >= 1);
        // ...and no menu follows. Nothing signals an absent menu, so give it the time the
        // plain browser below needs many times over.
        QTest::qWait(500);
        QVERIFY(!visibleMenu());
    }

    // The same click on a browser left as it comes opens its menu, so the check above
    // would have seen one.
    m_server.setPage("/counting", page("menu", counting, body));
    QWebEngineView plain;
    plain.resize(400, 300);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QSignalSpy loaded(&plain, &QWebEngineView::loadFinished);
    plain.setUrl(m_server.url(QStringLiteral("/counting")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(rightClickUntilPageSees(&plain));
    QTRY_VERIFY_WITH_TIMEOUT(visibleMenu(), 10000);
    visibleMenu()->close();
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_QtWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtwebview.moc"
