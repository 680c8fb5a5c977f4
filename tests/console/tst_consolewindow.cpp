/*
 * Drives frmMain with the real browser view and media player against a TestPageServer that serves
 * two small pages: a login page at /soft/ and a console page at /console. For each test, init
 * builds a fresh view, player and window, loads, shows the window and waits for the first
 * downloadComplete. Every test therefore starts idle on the login page with page commands enabled.
 * cleanup tears these down in reverse order. The tests cover the operator query sent at load, page
 * commands on both pages, hiding instead of closing, reloading after a killed renderer, timer
 * throttling while hidden, a page read pending at close-down, and where the window manager places
 * the frame.
 */
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "platform/PageClicks.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/TestPageServer.h"
#include "platform/WebEngineSetup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineView>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// login() navigates to /console, which is how logIn reaches the console page.
const QByteArray loginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>登陆 - 测试客服台</title>
<script>function login() { location.href = '/console'; }</script></head>
<body style="font-family: sans-serif; background: #eef3f8; margin: 0; padding: 40px">
<h2>请登录</h2><p>系统 ID 与密码</p><input type="password"> <button onclick="login()">登录</button>
</body></html>)HTML";

// Console page: s, m and i are the values the tests compare through snapshot(). ticks advances
// every 100 ms for the rate and liveness checks. menus and downs count the contextmenu and
// mousedown events the page sees. changeQuorvane sends the browser back to /soft/, which serves
// the login page again.
const QByteArray consolePage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>对话 - 测试客服台</title>
<script>
var s = 0, m = '', i = '离线', menus = 0, downs = 0, ticks = 0;
setInterval(function () { ++ticks; }, 100);
addEventListener('contextmenu', function () { ++menus; });
addEventListener('mousedown', function () { ++downs; });
function upQuorvane() { i = '在线'; show(); }
function downQuorvane() { i = '离线'; show(); }
function changeQuorvane() { location.href = '/soft/?line=1234&username=x'; }
function show() { document.getElementById('state').textContent = i; }
</script></head>
<body style="font-family: sans-serif; background: #fff; margin: 0">
<div style="background: #2d6cdf; color: #fff; padding: 12px 16px">客服台 · 状态：<span id="state">离线</span></div>
<div style="padding: 16px; height: 360px">访客消息会显示在这里。</div>
</body></html>)HTML";

} // namespace

// The console window with the real browser and player over a loopback service.
class tst_ConsoleWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginPageThenConsolePage();
    void rightClickShowsNoMenuAfterNavigation();
    void closeHidesAndThePageGoesOn();
    void killedRendererIsReloaded();
    void hiddenPageKeepsItsTimerRate();
    void pageReadPendingAtCloseDown();
    void placedOnceAndKeptThere();

private:
    bool waitComplete(int count = 1);
    void logIn();
    PageSnapshot snapshot();
    int ticks() { return pageNumber(m_web->view(), QStringLiteral("ticks")); }

    TestPageServer m_server;
    AppSettings m_settings;
    QtMessageBoxes m_boxes;
    std::unique_ptr<QtWebView> m_web;
    std::unique_ptr<QtMediaPlayer> m_player;
    std::unique_ptr<frmMain> m_window;
    std::unique_ptr<QSignalSpy> m_complete;
};

void tst_ConsoleWindow::initTestCase()
{
    m_server.setPage("/soft/", loginPage);
    m_server.setPage("/console", consolePage);
    m_settings.host = m_server.host();
    m_settings.systemID = 1234;
    // &, =, +, # and % each mean something in a query string. The fully decoded comparison in
    // loginPageThenConsolePage fails if any of them reaches the server unescaped.
    m_settings.username = QStringLiteral("客服 a&b=c+d#%");
}

void tst_ConsoleWindow::init()
{
    m_web = std::make_unique<QtWebView>(m_boxes);
    m_player = std::make_unique<QtMediaPlayer>();
    m_window = std::make_unique<frmMain>(m_web.get(), m_player.get(), m_settings);
    // The spy is attached before load(), so waitComplete in init counts this load's completion.
    m_complete = std::make_unique<QSignalSpy>(m_web.get(), &IWebView::downloadComplete);
    // The server lives across tests. Clearing here leaves only this load's request for
    // loginPageThenConsolePage to count.
    m_server.requests.clear();
    m_window->load();
    m_window->showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(waitComplete());
    // There is no poll here; it would enable them now, the view idle.
    m_window->enablePageCommands();
}

void tst_ConsoleWindow::cleanup()
{
    // The window holds raw pointers to the view and player, so it goes before them. The spy
    // watches the view, so it goes first of all. A test that already reset them leaves null
    // pointers, and reset on those does nothing.
    m_complete.reset();
    m_window.reset();
    m_player.reset();
    m_web.reset();
}

// A page read still under way when the window goes must not answer into the half-gone
// window; it is dropped once the window is gone.
void tst_ConsoleWindow::pageReadPendingAtCloseDown()
{
    int answers = 0;
    frmMain *window = m_window.get();
    m_web->takeSnapshot(window, [&answers, window](const PageSnapshot &) {
        ++answers;
        window->statusText();
    });
    // No event loop runs between the request and these resets. A callback could only run from the
    // destruction itself, so answers must stay 0.
    m_window.reset();
    m_web.reset();
    QCOMPARE(answers, 0);
}

bool tst_ConsoleWindow::waitComplete(int count)
{
    // Waits up to 20 s for count completions, then clears the spy either way, so the next call
    // counts only completions that happen after this one.
    const bool done = QTest::qWaitFor([&] { return m_complete->size() >= count; }, 20000);
    m_complete->clear();
    return done;
}

void tst_ConsoleWindow::logIn()
{
    m_web->callFunction(QStringLiteral("login"));
    QVERIFY(waitComplete());
    QCOMPARE(m_web->locationName(), QStringLiteral("对话 - 测试客服台"));
}

PageSnapshot tst_ConsoleWindow::snapshot()
{
    std::optional<PageSnapshot> answer;
    m_web->takeSnapshot(this, [&answer](const PageSnapshot &s) { answer = s; });
    (void)QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000);
    return answer.value_or(PageSnapshot());
}

void tst_ConsoleWindow::loginPageThenConsolePage()
{
    // The service got the operator exactly as configured.
    QCOMPARE(m_server.requests.size(), 1);
    // The server records the request path with its query. The dummy origin only makes it a URL
    // that QUrlQuery can parse.
    const QUrlQuery query(QUrl(QStringLiteral("http://x") + m_server.requests.first()));
    QCOMPARE(query.queryItemValue(QStringLiteral("line")), QStringLiteral("1234"));
    // FullyDecoded undoes the percent escapes, so the value must equal the raw configured name,
    // character for character.
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded),
             m_settings.username);

    QCOMPARE(m_web->locationName(), QStringLiteral("登陆 - 测试客服台"));
    // The window shows its own fixed title, not the page's title.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
    QVERIFY(m_window->Timer1()->isActive());
    QVERIFY(!m_web->isBusy());

    // The login page has no page commands: choosing them changes nothing.
    m_window->upQuorvane()->trigger();
    m_window->changeQuorvane()->trigger();
    QVERIFY(snapshot().answered);
    QCOMPARE(m_web->locationName(), QStringLiteral("登陆 - 测试客服台"));

    logIn();
    QCOMPARE(snapshot().i, PageValue::text(QStringLiteral("离线")));
    m_window->upQuorvane()->trigger();
    QTRY_COMPARE(snapshot().i, PageValue::text(QStringLiteral("在线")));
    m_window->downQuorvane()->trigger();
    QTRY_COMPARE(snapshot().i, PageValue::text(QStringLiteral("离线")));
    // Back to /soft/ through the page's own changeQuorvane, which the window title follows.
    m_window->changeQuorvane()->trigger();
    QVERIFY(waitComplete());
    QVERIFY(m_web->locationName().startsWith(QStringLiteral("登陆")));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
}

void tst_ConsoleWindow::rightClickShowsNoMenuAfterNavigation()
{
    logIn();
    QVERIFY(rightClickUntilPageSees(m_web->view(), QPoint(100, 100)));
    // The page saw the click...
    QVERIFY(pageNumber(m_web->view(), QStringLiteral("menus")) >= 1);
    // ...and no menu follows. Nothing signals an absent menu; a browser left as it comes shows its
    // menu well within this (see tst_qtwebview).
    QTest::qWait(500);
    // Nothing signals that a menu is absent, so the check comes after a fixed wait.
    QVERIFY(!visibleMenu());
}

void tst_ConsoleWindow::closeHidesAndThePageGoesOn()
{
    logIn();
    m_window->upQuorvane()->trigger();
    QTRY_COMPARE(snapshot().i, PageValue::text(QStringLiteral("在线")));
    const int requests = m_server.requests.size();

    // close() is refused and the window only hides. ticks advancing by more than 3 shows the
    // page's timers keep running while hidden.
    QVERIFY(!m_window->close());
    QVERIFY(!m_window->isVisible());
    const int before = ticks();
    QTRY_VERIFY(ticks() > before + 3);
    // Same page, same state: nothing was unloaded or loaded again.
    QCOMPARE(snapshot().i, PageValue::text(QStringLiteral("在线")));
    // An unchanged request count means the hidden page was neither unloaded nor fetched again.
    QCOMPARE(m_server.requests.size(), requests);

    m_window->showQuorvane()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_web->locationName(), QStringLiteral("对话 - 测试客服台"));
}

void tst_ConsoleWindow::killedRendererIsReloaded()
{
    logIn();
    m_window->upQuorvane()->trigger();
    QTRY_COMPARE(snapshot().i, PageValue::text(QStringLiteral("在线")));
    QSignalSpy crashed(m_web.get(), &IWebView::rendererCrashed);

    const qint64 pid = m_web->view()->page()->renderProcessPid();
    QVERIFY(pid > 0);
    // SIGKILL on the renderer process; the view must report rendererCrashed within 10 s.
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY(crashed.wait(10000));
    // The console loads its page again by itself: a fresh page with its variables.
    QVERIFY(waitComplete());
    QCOMPARE(m_web->locationName(), QStringLiteral("对话 - 测试客服台"));
    const PageSnapshot after = snapshot();
    QVERIFY(after.answered);
    // upQuorvane had set i before the kill. Finding the page's initial s and i again shows a new
    // load, not a restored one, and a new renderer pid confirms it.
    QCOMPARE(after.s, PageValue::number(0));
    QCOMPARE(after.i, PageValue::text(QStringLiteral("离线")));
    QVERIFY(m_web->view()->page()->renderProcessPid() != pid);
    QVERIFY(m_window->Timer1()->isActive());
}

void tst_ConsoleWindow::hiddenPageKeepsItsTimerRate()
{
    logIn();
    m_window->hide();
    QTRY_VERIFY(!m_window->isVisible());
    const int before = ticks();
    // Measuring a rate needs the time to pass. A 100 ms page timer fires about 100 times
    // in 10 s; a hidden page slowed down by the browser manages about 10.
    QTest::qWait(10000);
    const int fired = ticks() - before;
    qInfo("page timer fired %d times in 10 s while hidden", fired);
    // The threshold sits between the roughly 100 ticks of a full-rate timer and the roughly 10 of
    // a throttled one.
    QVERIFY2(fired >= 60, qPrintable(QStringLiteral("%1 ticks in 10 s").arg(fired)));
}

// With the real browser inside, too: centred once, then where the operator puts it.
void tst_ConsoleWindow::placedOnceAndKeptThere()
{
    const quint64 id = m_window->winId();
    // The size is the frame's, so window decorations included. The centre may be off by at most 2
    // px in Manhattan distance.
    QTRY_COMPARE(XWindows::frameRect(id).size(), QSize(596, 436));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY((XWindows::frameRect(id).center() - screen.center()).manhattanLength() <= 2);

    const QRect centred = XWindows::frameRect(id);
    // The grab point is halfway between the frame's top and the client area's top. For example, a
    // frame top of 300 and a client top of 330 give y = 315, inside the title bar.
    const QPoint titleBar(centred.center().x(), (centred.top() + m_window->geometry().top()) / 2);
    XWindows::drag(titleBar, titleBar + QPoint(150, -100));
    QTRY_COMPARE(XWindows::frameRect(id).topLeft(), centred.topLeft() + QPoint(150, -100));
    const QRect moved = XWindows::frameRect(id);
    // Three close and show rounds. Each must bring the window back in front with the exact frame
    // it was dragged to, not centred again.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(!m_window->close());
        QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Withdrawn"));
        m_window->showConsole();
        QTRY_VERIFY(XWindows::inFront(id));
        QTest::qWait(150);
        QCOMPARE(XWindows::frameRect(id), moved);
    }
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_ConsoleWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_consolewindow.moc"
