#include "console/CallSign.h"
#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "fakes/FakeDesktopNotice.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QTest>

#include <memory>

namespace {

PageSnapshot page(double s, const QString &m)
{
    PageSnapshot p;
    p.answered = true;
    p.origin = QStringLiteral("http://localhost:17480");
    p.s = PageValue::number(s);
    p.m = PageValue::text(m);
    p.i = PageValue::text(QStringLiteral("在线"));
    return p;
}

const QString call = QStringLiteral("访客 3 正在呼叫您");

} // namespace

// A call's lasting sign on the real console and poll over a fake page and player: held
// popup, ring and notice together from the call to its end, however it ends.
class tst_CallSign : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_settings = AppSettings();
        m_settings.host = QStringLiteral("localhost:17480");
        m_settings.msgRing = QStringLiteral("0");
        m_settings.callRing = QStringLiteral("0");
        m_web = std::make_unique<FakeWebView>();
        m_player = std::make_unique<FakeMediaPlayer>();
        m_window = std::make_unique<frmMain>(m_web.get(), m_player.get(), m_settings);
        m_poll = std::make_unique<StatusPoll>(
            *m_window, m_settings, [] { return false; }, [] {});
        m_notice = std::make_unique<FakeDesktopNotice>();
        m_held = false;
        m_tray = false;
        m_popups = 0;
        m_sign = std::make_unique<CallSign>(
            *m_poll, *m_window, m_settings, [this](bool held) { m_held = held; },
            [this] { ++m_popups; }, [this] { return m_tray; }, m_notice.get());
        m_window->load();
        m_web->title = QStringLiteral("对话 - 珀薇兰客服台");
        m_web->finishLoad();
    }
    void cleanup()
    {
        m_sign.reset();
        m_notice.reset();
        m_poll.reset();
        m_window.reset();
        m_player.reset();
        m_web.reset();
    }

    void endsWithTheCall_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("endText");
        QTest::newRow("no tray, declined (0)") << false << 0.0 << QString();
        QTest::newRow("no tray, answered (3)") << false << 3.0 << call;
        QTest::newRow("no tray, a message takes over") << false << 1.0 << QStringLiteral("在吗");
        QTest::newRow("no tray, an unknown status") << false << 7.0 << call;
        QTest::newRow("tray, declined") << true << 0.0 << QString();
    }
    void endsWithTheCall()
    {
        QFETCH(bool, tray);
        QFETCH(double, end);
        QFETCH(QString, endText);
        m_tray = tray;

        tick(page(0, QString()));
        tick(page(2, call));
        QVERIFY(m_sign->ringing());
        QVERIFY(m_held);
        QVERIFY(m_player->playing);
        // Where a tray marks the call, the desktop is not asked for a notice of its own.
        QCOMPARE(m_notice->shown, !tray);
        if (!tray) {
            QCOMPARE(m_notice->summary, QStringLiteral("访客来电"));
            QCOMPARE(m_notice->body, call);
        }
        // It lasts while the page says the call rings.
        tick(page(2, call));
        m_player->finishMedia();
        QVERIFY(m_held);
        QCOMPARE(m_notice->shown, !tray);

        tick(page(end, endText));
        QVERIFY(!m_sign->ringing());
        QVERIFY(!m_held);
        QVERIFY(!m_notice->shown);
        QCOMPARE(m_player->tag() == QLatin1String("call"), false);
        if (end != 1.0)
            QVERIFY(!m_player->playing);
    }

    // A second caller while the first rings: the notice says who is calling now.
    void secondCallerReplacesTheNotice()
    {
        tick(page(2, call));
        tick(page(2, QStringLiteral("访客 4 正在呼叫您")));
        QVERIFY(m_notice->shown);
        QCOMPARE(m_notice->body, QStringLiteral("访客 4 正在呼叫您"));
        QCOMPARE(m_notice->shows, 2);
    }

    void choosingTheNoticeShowsTheConsole()
    {
        tick(page(2, call));
        QVERIFY(!m_window->isVisible());
        m_notice->activate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The operator looks at the console and puts it away again while the call still rings:
    // the popup comes back. Once the call has ended, putting it away brings nothing.
    void popupComesBackWhenTheConsoleGoes()
    {
        tick(page(2, call));
        m_window->showConsole();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const int before = m_popups;
        m_window->hide();
        QTRY_COMPARE(m_popups, before + 1);
        m_window->showConsole();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window manager brings back a window minimised before it has taken the
        // activation asked with the show.
        (void)QTest::qWaitForWindowActive(m_window.get());
        m_window->showMinimized();
        QTRY_COMPARE(m_popups, before + 2);
        QTest::qWait(200);
        QCOMPARE(m_popups, before + 2);

        tick(page(3, call));
        m_window->showConsole();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->hide();
        QTest::qWait(200);
        QCOMPARE(m_popups, before + 2);
    }

private:
    void tick(const PageSnapshot &snapshot)
    {
        emit m_window->timer1Tick();
        m_web->snapshot = snapshot;
        m_web->answerSnapshots();
    }

    AppSettings m_settings;
    std::unique_ptr<FakeWebView> m_web;
    std::unique_ptr<FakeMediaPlayer> m_player;
    std::unique_ptr<frmMain> m_window;
    std::unique_ptr<StatusPoll> m_poll;
    std::unique_ptr<FakeDesktopNotice> m_notice;
    std::unique_ptr<CallSign> m_sign;
    bool m_held = false;
    bool m_tray = false;
    int m_popups = 0;
};

QTEST_MAIN(tst_CallSign)
#include "tst_callsign.moc"
