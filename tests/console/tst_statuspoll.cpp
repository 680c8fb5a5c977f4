/*
 * Drives StatusPoll on a real frmMain with a fake web view and a fake media player, checking what
 * one timer tick does. A tick asks the view for one snapshot, and the answer sets the window
 * title, the stored status and message, the sound played and whether the popup shows. init builds
 * fresh settings, fakes, window and poll for each test and finishes a console page load. tick
 * emits timer1Tick and answers the single pending snapshot, and cleanup destroys the poll before
 * the window and fakes.
 */
#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

namespace {

// Builds an answered snapshot from the service's origin with status s, message m and status word
// i. Snapshots from the other origins used in otherPagesRaiseNoAlert raise nothing.
PageSnapshot page(double s, const QString &m, const QString &i = QStringLiteral("在线"))
{
    PageSnapshot p;
    p.answered = true;
    p.origin = QStringLiteral("http://localhost:17480");
    p.s = PageValue::number(s);
    p.m = PageValue::text(m);
    p.i = PageValue::text(i);
    return p;
}

// A call message: with status 2 it rings the call sound, and with status 3 it counts as connected.
const QString call = QStringLiteral("访客 1 正在呼叫您");

} // namespace

// The poll on the real console window with a fake page and a fake player: how a tick is
// carried out, the call's repeat and its end, and the page's dialogs.
class tst_StatusPoll : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneReadPerTick();
    void messageWhileHidden();
    void messageWhileShown();
    void callRepeatsUntilConnected();
    void callEndedWithoutAnswerStopsRinging();
    void messageReplacesRinging();
    void popupShowsNewestMessage();
    void noDocumentRepeatsStoredAlert();
    void otherPagesRaiseNoAlert();
    void loginPageLeavesTitle();
    void busyViewLeavesMenu();
    void pageDialogBringsConsoleUp();
    void answerAfterPollIsGone();

private:
    // One tick answered with `snapshot`.
    void tick(const PageSnapshot &snapshot);

    AppSettings m_settings;
    std::unique_ptr<FakeWebView> m_web;
    std::unique_ptr<FakeMediaPlayer> m_player;
    std::unique_ptr<frmMain> m_window;
    std::unique_ptr<StatusPoll> m_poll;
    // What the poll's visibility callback returns, that is, whether the console counts as shown.
    bool m_shown = false;
    int m_popups = 0;
    // The popup as its show operation behaves: it shows lastMessage as it is when shown.
    bool m_popupUp = false;
    QString m_popupText;
};

void tst_StatusPoll::init()
{
    m_settings = AppSettings();
    m_settings.host = QStringLiteral("localhost:17480");
    m_settings.systemID = 1001;
    m_settings.username = QStringLiteral("demo");
    // With these ring settings, a message plays ring/1.wav and a call plays mp3/3.mp3, as the
    // expected logs show.
    m_settings.msgRing = QStringLiteral("0");
    m_settings.callRing = QStringLiteral("2");
    m_web = std::make_unique<FakeWebView>();
    m_player = std::make_unique<FakeMediaPlayer>();
    m_window = std::make_unique<frmMain>(m_web.get(), m_player.get(), m_settings);
    m_shown = false;
    m_popups = 0;
    m_popupUp = false;
    m_popupText.clear();
    // The popup callback copies lastMessage as it stands when called, so a test can tell that the
    // message was stored before the popup showed.
    m_poll = std::make_unique<StatusPoll>(
        *m_window, m_settings, [this] { return m_shown; },
        [this] {
            ++m_popups;
            m_popupUp = true;
            m_popupText = m_settings.lastMessage;
        });
    // Finishes a load titled as the console, so reads count as the console page until a test
    // changes the title.
    m_window->load();
    m_web->title = QStringLiteral("对话 - 珀薇兰客服台");
    m_web->finishLoad();
}

void tst_StatusPoll::cleanup()
{
    // The poll goes first because it was built on the window and the settings.
    m_poll.reset();
    m_window.reset();
    m_player.reset();
    m_web.reset();
}

void tst_StatusPoll::tick(const PageSnapshot &snapshot)
{
    // Each tick must leave exactly one snapshot request pending before it is answered.
    emit m_window->timer1Tick();
    QCOMPARE(m_web->pendingSnapshots(), 1);
    m_web->snapshot = snapshot;
    m_web->answerSnapshots();
}

void tst_StatusPoll::oneReadPerTick()
{
    // Page commands start disabled; later ticks enable them even while a read is still
    // outstanding.
    QVERIFY(!m_window->pageCommandsEnabled());
    emit m_window->timer1Tick();
    QCOMPARE(m_web->pendingSnapshots(), 1);
    QVERIFY(m_poll->isReading());
    // The page has not answered: later ticks add no read, and only see to the menu.
    emit m_window->timer1Tick();
    emit m_window->timer1Tick();
    QCOMPARE(m_web->pendingSnapshots(), 1);
    QVERIFY(m_window->pageCommandsEnabled());
    // The login title stays until a read answers.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));

    m_web->snapshot = page(0, QString());
    m_web->answerSnapshots();
    QVERIFY(!m_poll->isReading());
    // Status 0 gives the normal title, with no sound and no popup.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"));
    QVERIFY(m_player->log.isEmpty());
    QCOMPARE(m_popups, 0);
    // The next tick reads again.
    emit m_window->timer1Tick();
    QCOMPARE(m_web->pendingSnapshots(), 1);
}

void tst_StatusPoll::messageWhileHidden()
{
    tick(page(0, QString()));
    // The message is stored raw, markup included. The sound plays and the popup shows because the
    // console is hidden.
    tick(page(1, QStringLiteral("你好 <b>")));
    QCOMPARE(m_settings.lastStatus, qint16(1));
    QCOMPARE(m_settings.lastMessage, QStringLiteral("你好 <b>"));
    QCOMPARE(m_player->log, (QStringList{"url:ring/1.wav", "play"}));
    QCOMPARE(m_player->tag(), QStringLiteral("msg"));
    QCOMPARE(m_popups, 1);
    QCOMPARE(m_popupText, QStringLiteral("你好 <b>"));
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_window->windowTitle(),
             QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 您有新信息"));

    // The same state again: no alert.
    tick(page(1, QStringLiteral("你好 <b>")));
    // An unchanged status and message raise nothing: the log stays at its two entries.
    QCOMPARE(m_player->log.size(), 2);
    QCOMPARE(m_popups, 1);
}

void tst_StatusPoll::messageWhileShown()
{
    // With the console shown, the sound plays but no popup appears.
    m_shown = true;
    tick(page(1, QStringLiteral("你好")));
    QCOMPARE(m_player->log, (QStringList{"url:ring/1.wav", "play"}));
    QCOMPARE(m_popups, 0);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_StatusPoll::callRepeatsUntilConnected()
{
    tick(page(2, call));
    QCOMPARE(m_player->log, (QStringList{"url:mp3/3.mp3", "play"}));
    QCOMPARE(m_player->tag(), QStringLiteral("call"));
    QCOMPARE(m_popups, 1);

    // Each end of the sound starts it again.
    m_player->finishMedia();
    m_player->finishMedia();
    // The first play plus one replay for each of the two finishes.
    QCOMPARE(m_player->log.count(QStringLiteral("play")), 3);
    // Status 3 stops the ringing and titles the call as connected.
    tick(page(3, call));
    QCOMPARE(m_player->log.last(), QStringLiteral("stop"));
    QVERIFY(!m_player->playing);
    QCOMPARE(m_window->windowTitle(),
             QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 呼叫已接通"));
    // The ringing is over: a later sound, such as a settings preview, plays once.
    const int plays = m_player->log.count(QStringLiteral("play"));
    // After the stop, a finish no longer restarts the sound, even when another url is set.
    m_player->finishMedia();
    m_player->setUrl(QStringLiteral("mp3/2.mp3"));
    m_player->finishMedia();
    QCOMPARE(m_player->log.count(QStringLiteral("play")), plays);
    QVERIFY(!m_player->playing);
}

// A call declined or cleared (the status back to 0) ends the ringing as an answer does.
void tst_StatusPoll::callEndedWithoutAnswerStopsRinging()
{
    tick(page(2, call));
    // One repeat, then status 0 stops the sound just as status 3 does.
    m_player->finishMedia();
    tick(page(0, QString()));
    QCOMPARE(m_player->log.last(), QStringLiteral("stop"));
    QVERIFY(!m_player->playing);
    const int plays = m_player->log.count(QStringLiteral("play"));
    m_player->finishMedia();
    QCOMPARE(m_player->log.count(QStringLiteral("play")), plays);
}

void tst_StatusPoll::messageReplacesRinging()
{
    tick(page(2, call));
    // A message during ringing switches to the message sound, which then plays once.
    tick(page(1, QStringLiteral("在吗")));
    QCOMPARE(m_player->tag(), QStringLiteral("msg"));
    QCOMPARE(m_player->url(), QStringLiteral("ring/1.wav"));
    const int plays = m_player->log.count(QStringLiteral("play"));
    m_player->finishMedia();
    QCOMPARE(m_player->log.count(QStringLiteral("play")), plays);
}

void tst_StatusPoll::popupShowsNewestMessage()
{
    // Two different messages each raise a popup and a play, and the popup shows the second text.
    tick(page(1, QStringLiteral("第一条")));
    tick(page(1, QStringLiteral("第二条")));
    QCOMPARE(m_popups, 2);
    QCOMPARE(m_player->log.count(QStringLiteral("play")), 2);
    QCOMPARE(m_settings.lastMessage, QStringLiteral("第二条"));
    QCOMPARE(m_popupText, QStringLiteral("第二条"));
}

// The waiting page, the engine's error page or another site hold no s or m; nobody wrote,
// so the stored message alert does not sound again, and the title stays.
void tst_StatusPoll::otherPagesRaiseNoAlert()
{
    tick(page(1, QStringLiteral("你好")));
    QCOMPARE(m_popups, 1);
    const QStringList heard = m_player->log;
    const QString title = m_window->windowTitle();
    // For each foreign origin, one snapshot with values and one without s and m; neither changes
    // the log, the popups, the title or the stored status.
    for (const char *origin : {"null", "http://127.0.0.2:17480", "chrome-error://chromewebdata"}) {
        PageSnapshot other = page(2, QStringLiteral("假冒"), QStringLiteral("钓鱼"));
        other.origin = QString::fromLatin1(origin);
        tick(other);
        other.s = PageValue::missing();
        other.m = PageValue::missing();
        tick(other);
    }
    // A given-up read is treated the same way.
    tick(PageSnapshot::lostRead());
    QCOMPARE(m_player->log, heard);
    QCOMPARE(m_popups, 1);
    QCOMPARE(m_window->windowTitle(), title);
    QCOMPARE(m_settings.lastStatus, qint16(1));
    // The service's page again: its rules hold as before.
    tick(page(1, QStringLiteral("再见")));
    QCOMPARE(m_popups, 2);
}

void tst_StatusPoll::noDocumentRepeatsStoredAlert()
{
    tick(page(2, call));
    const QString title = m_window->windowTitle();
    tick(PageSnapshot());
    tick(PageSnapshot());
    // Each snapshot with no document replays the stored call alert: three loads of the call sound
    // and three popups, with the title and stored message left as they were.
    QCOMPARE(m_player->log.count(QStringLiteral("url:mp3/3.mp3")), 3);
    QCOMPARE(m_player->log.last(), QStringLiteral("play"));
    QCOMPARE(m_player->tag(), QStringLiteral("call"));
    QCOMPARE(m_popups, 3);
    QCOMPARE(m_window->windowTitle(), title);
    QCOMPARE(m_settings.lastMessage, call);
}

void tst_StatusPoll::loginPageLeavesTitle()
{
    tick(page(0, QString()));
    const QString title = m_window->windowTitle();
    // A login title makes the read count as the login page: its values change nothing stored, yet
    // page commands are enabled.
    m_web->title = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
    tick(page(1, QStringLiteral("你好"), QStringLiteral("离线")));
    QCOMPARE(m_window->windowTitle(), title);
    QVERIFY(m_player->log.isEmpty());
    QCOMPARE(m_settings.lastStatus, qint16(0));
    QVERIFY(m_window->pageCommandsEnabled());
}

void tst_StatusPoll::busyViewLeavesMenu()
{
    // While the view is busy, the title still updates but page commands stay disabled; they come
    // back on the first tick after the view is idle.
    m_web->busy = true;
    tick(page(0, QString()));
    QVERIFY(!m_window->pageCommandsEnabled());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"));
    m_web->busy = false;
    tick(page(0, QString()));
    QVERIFY(m_window->pageCommandsEnabled());
}

void tst_StatusPoll::pageDialogBringsConsoleUp()
{
    // Another window holds the focus before the page opens a dialog.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program's window"));
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!m_window->isVisible());
    // The dialog shows the console without taking the keyboard from the other window.
    m_web->openPageDialog();
    QVERIFY(m_window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The keyboard stays where the operator is typing.
    QTest::qWait(300);
    QCOMPARE(QApplication::activeWindow(), &other);
}

void tst_StatusPoll::answerAfterPollIsGone()
{
    // A read is requested and the poll is destroyed before the answer; the late answer must reach
    // nothing, so no sound plays and the stored status stays 0.
    emit m_window->timer1Tick();
    m_poll.reset();
    m_web->snapshot = page(1, QStringLiteral("你好"));
    m_web->answerSnapshots();
    QVERIFY(m_player->log.isEmpty());
    QCOMPARE(m_settings.lastStatus, qint16(0));
}

QTEST_MAIN(tst_StatusPoll)
#include "tst_statuspoll.moc"
