#include "console/ConsolePageAddress.h"
#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "platform/DialogAnswerer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/TestPageServer.h"
#include "platform/WebEngineSetup.h"
#include "support/ProcessTree.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

QByteArray consolePage(const QByteArray &script)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>对话 - 测试客服台</title>"
           "<script>" +
           script + "</script></head><body>客服台</body></html>";
}

// Watches the event loop: how often it turned and its longest pause.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_clock.start();
        m_last = 0;
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++turns;
        });
        m_timer.start(20);
    }
    qint64 longestPause() const { return std::max(m_longest, m_clock.elapsed() - m_last); }
    int turns = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last;
    qint64 m_longest = 0;
};

// Far beyond the 20 ms of the watch, far below the seconds a stuck read used to take.
constexpr qint64 longestPauseAllowed = 1000;

} // namespace

// The poll on the real console window and browser against pages that misbehave: dialogs,
// a huge message, a getter that never returns, a page that stops answering. The program
// keeps running, its memory stays put, and alerts come back once the page behaves.
class tst_StatusPollOnPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageDialogs_data();
    void pageDialogs();
    void hugeMessage_data();
    void hugeMessage();
    void getterThatNeverReturns();
    void hungPageIsReloaded();
    void pageOnItsWayIsNotRead();

private:
    void start(const QByteArray &html);
    void run(const QString &script);
    int alerts(const QString &address) const { return m_player->log.count(address); }
    // Waits for `count` more ticks of Timer1.
    bool waitTicks(int count);

    TestPageServer m_server;
    AppSettings m_settings;
    QtMessageBoxes m_boxes;
    std::unique_ptr<QtWebView> m_web;
    std::unique_ptr<FakeMediaPlayer> m_player;
    std::unique_ptr<frmMain> m_window;
    std::unique_ptr<StatusPoll> m_poll;
    int m_popups = 0;
    int m_ticks = 0;
};

void tst_StatusPollOnPage::init()
{
    m_settings = AppSettings();
    m_settings.host = m_server.host();
    m_settings.systemID = 1001;
    m_settings.username = QStringLiteral("demo");
    m_settings.msgRing = QStringLiteral("0");
    m_settings.callRing = QStringLiteral("0");
    m_popups = 0;
    m_ticks = 0;
    m_web = std::make_unique<QtWebView>(m_boxes);
    m_player = std::make_unique<FakeMediaPlayer>();
    m_window = std::make_unique<frmMain>(m_web.get(), m_player.get(), m_settings);
    // As the program wires it: a hung page takes the renderer-crash path, reload budget
    // and all.
    connect(m_web.get(), &IWebView::pageHung, m_web.get(), &IWebView::rendererCrashed);
    frmMain *window = m_window.get();
    m_poll = std::make_unique<StatusPoll>(
        *m_window, m_settings, [window] { return window->isVisible() && !window->isMinimized(); },
        [this] { ++m_popups; });
    connect(m_window.get(), &frmMain::timer1Tick, this, [this] { ++m_ticks; });
}

void tst_StatusPollOnPage::cleanup()
{
    m_poll.reset();
    m_window.reset();
    m_web.reset();
    m_player.reset();
}

void tst_StatusPollOnPage::start(const QByteArray &html)
{
    m_server.setPage("/soft/", html);
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_window->load();
    QVERIFY(complete.wait(20000));
    QVERIFY(m_window->Timer1()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->windowTitle().startsWith(StatusTick::titlePrefix), 5000);
}

void tst_StatusPollOnPage::run(const QString &script)
{
    m_web->view()->page()->runJavaScript(script);
}

bool tst_StatusPollOnPage::waitTicks(int count)
{
    const int until = m_ticks + count;
    return QTest::qWaitFor([&] { return m_ticks >= until; }, (count + 5) * 1000);
}

void tst_StatusPollOnPage::pageDialogs_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("sound");
    QTest::newRow("alert") << "setTimeout(function () { alert('服务器通知 <b>x</b>');"
                              " s = 1; m = '你好'; }, 0);"
                           << "url:ring/1.wav";
    QTest::newRow("confirm") << "setTimeout(function () { if (confirm('接听？'))"
                                " { s = 2; m = '访客 1 正在呼叫您'; } }, 0);"
                             << "url:mp3/1.mp3";
}

// A page dialog while the console is hidden brings the console up, held under the dialog;
// the program goes on meanwhile, and the page's alerts come once it is answered.
void tst_StatusPollOnPage::pageDialogs()
{
    QFETCH(QString, script);
    QFETCH(QString, sound);

    start(consolePage("var s = 0, m = '', i = '在线';"));
    QVERIFY(!m_window->isVisible());

    bool consoleUp = false;
    int ticksWhileOpen = 0;
    int soundsWhileOpen = -1;
    const int ticksBefore = m_ticks;
    DialogAnswerer answerer(true, {}, false, 3000);
    answerer.beforeAnswer = [&] {
        consoleUp = m_window->isVisible();
        ticksWhileOpen = m_ticks - ticksBefore;
        soundsWhileOpen = int(m_player->log.size());
    };
    LoopWatch watch;
    run(script);
    QTRY_VERIFY_WITH_TIMEOUT(m_player->log.contains(sound), 15000);
    QVERIFY(answerer.seen);
    QVERIFY(consoleUp);
    QCOMPARE(answerer.parent, m_window.get());
    // The console came up without the keyboard: it is held by being disabled while the
    // dialog is open, not by a modal dialog, which Qt would give the keyboard.
    QCOMPARE(answerer.modality, Qt::NonModal);
    QVERIFY(!answerer.parentEnabled);
    QVERIFY(answerer.plain);
    QVERIFY(ticksWhileOpen >= 2);
    QCOMPARE(soundsWhileOpen, 0);
    qInfo("%d ticks while the dialog was open; longest pause of the event loop %lld ms",
          ticksWhileOpen, watch.longestPause());
    QVERIFY(watch.longestPause() < longestPauseAllowed);
}

void tst_StatusPollOnPage::hugeMessage_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("20 million") << 20000000;
    QTest::newRow("90 million") << 90000000;
}

// A message of millions of characters: read cut, a change at its very end still alerts,
// the event loop goes on and memory stays where it was.
void tst_StatusPollOnPage::hugeMessage()
{
    QFETCH(int, length);
    start(consolePage("var s = 0, m = '', i = '在线';"));
    const qint64 before = treeResidentKiB();

    QElapsedTimer clock;
    clock.start();
    LoopWatch watch;
    run(QStringLiteral("m = 'x'.repeat(%1) + 'A'; s = 1;").arg(length - 1));
    QTRY_COMPARE_WITH_TIMEOUT(alerts(QStringLiteral("url:ring/1.wav")), 1, 20000);
    const qint64 firstAlert = clock.elapsed();
    QCOMPARE(m_settings.lastMessage,
             QString(PageSnapshot::textBound, QLatin1Char('x')) + QStringLiteral("…"));
    QVERIFY(waitTicks(2));
    const qint64 withText = treeResidentKiB();

    // The last character changes: a new message.
    run(QStringLiteral("m = m.slice(0, -1) + 'B';"));
    QTRY_COMPARE_WITH_TIMEOUT(alerts(QStringLiteral("url:ring/1.wav")), 2, 20000);
    // The same message tick after tick: no alert, and no growth.
    QVERIFY(waitTicks(10));
    QCOMPARE(alerts(QStringLiteral("url:ring/1.wav")), 2);
    const qint64 after = treeResidentKiB();
    qInfo("m of %d characters: first alert after %lld ms; resident KiB before %lld, with the"
          " text %lld, after 12 more reads %lld; longest pause of the event loop %lld ms",
          length, firstAlert, before, withText, after, watch.longestPause());
    QVERIFY(watch.longestPause() < longestPauseAllowed);
    // The page's own text may take twice its size; reading it must add next to nothing.
    QVERIFY2(after - withText < 150 * 1024, "memory grew while the same page was read");
    QVERIFY(withText - before < qint64(length) * 4 / 1024 + 150 * 1024);
}

// A getter that would never return is never called: reads go on, the poll treats m as a
// value it cannot use (repeating the stored alert each tick, as for a missing m), and once
// the page holds a plain message again it alerts once and goes quiet.
void tst_StatusPollOnPage::getterThatNeverReturns()
{
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    start(consolePage("var s = 0, i = '在线'; Object.defineProperty(window, 'm',"
                      " {configurable: true, get: function () { for (;;) {} }});"));
    run(QStringLiteral("s = 1;"));
    QTRY_VERIFY_WITH_TIMEOUT(alerts(QStringLiteral("url:ring/1.wav")) >= 3, 10000);
    QVERIFY(!m_poll->isReading() || waitTicks(1));
    QCOMPARE(m_settings.lastStatus, qint16(1));
    QCOMPARE(m_settings.lastMessage, QString());

    run(QStringLiteral("delete window.m; window.m = '好了';"));
    QTRY_COMPARE_WITH_TIMEOUT(m_settings.lastMessage, QStringLiteral("好了"), 10000);
    QVERIFY(waitTicks(1));
    const int settled = alerts(QStringLiteral("url:ring/1.wav"));
    QVERIFY(waitTicks(3));
    QCOMPARE(alerts(QStringLiteral("url:ring/1.wav")), settled);
    QCOMPARE(hung.size(), 0);
}

// A page whose script never gives the renderer back: after the read timeout the renderer
// is ended, the console reloads the page, and the reloaded page's alert comes through.
void tst_StatusPollOnPage::hungPageIsReloaded()
{
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    start(consolePage("var s = 0, m = '', i = '在线';"));
    const qint64 before = treeResidentKiB();
    m_server.setPage("/soft/", consolePage("var s = 1, m = '恢复了', i = '在线';"));

    QElapsedTimer clock;
    clock.start();
    LoopWatch watch;
    run(QStringLiteral("setTimeout(function () { for (;;) {} }, 0);"));
    QTRY_VERIFY_WITH_TIMEOUT(alerts(QStringLiteral("url:ring/1.wav")) == 1,
                             3 * IWebView::readTimeoutMs);
    const qint64 back = clock.elapsed();
    QCOMPARE(hung.size(), 1);
    QCOMPARE(m_settings.lastMessage, QStringLiteral("恢复了"));
    QVERIFY(m_window->pageCommandsEnabled());
    QVERIFY(waitTicks(2));
    const qint64 after = treeResidentKiB();
    qInfo("hung page: alert of the reloaded page after %lld ms; resident KiB before %lld,"
          " after %lld; longest pause of the event loop %lld ms",
          back, before, after, watch.longestPause());
    QVERIFY(back >= IWebView::readTimeoutMs);
    QVERIFY(watch.longestPause() < longestPauseAllowed);
    QCOMPARE(alerts(QStringLiteral("url:ring/1.wav")), 1);
}

// The service sends the console to its login page, slowly: until the page's scripts have run
// it holds no variables, which is no page without them. The stored message alert stays
// quiet; it used to sound again each tick until the login title came.
void tst_StatusPollOnPage::pageOnItsWayIsNotRead()
{
    start(consolePage("var s = 0, m = '', i = '在线';"));
    run(QStringLiteral("s = 1; m = '你好';"));
    QTRY_COMPARE_WITH_TIMEOUT(alerts(QStringLiteral("url:ring/1.wav")), 1, 5000);
    const int popups = m_popups;

    m_server.setStreamedPage(
        "/login", "<!doctype html><html><head><meta charset=\"utf-8\">" + QByteArray(2048, ' '),
        "<title>登陆 - 测试客服台</title></head><body>登陆</body></html>", 3500);
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    run(QStringLiteral("location.href = '/login';"));
    QVERIFY(complete.wait(20000));
    QVERIFY(waitTicks(2));
    QCOMPARE(m_web->locationName(), QStringLiteral("登陆 - 测试客服台"));
    QCOMPARE(alerts(QStringLiteral("url:ring/1.wav")), 1);
    QCOMPARE(m_popups, popups);
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_StatusPollOnPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statuspollonpage.moc"
