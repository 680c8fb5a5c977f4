#include "away/AwayConsole.h"
#include "away/AwaySources.h"
#include "away/AwayWatch.h"
#include "console/StatusNotice.h"
#include "console/StatusPoll.h"
#include "console/TrayIcon.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeTray.h"
#include "fakes/FakeWebView.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {
const QString base = QStringLiteral("Quorvane珀薇兰 V1.01(版本 1.0.1)");
const QString online = QStringLiteral("在线");
const QString offline = QStringLiteral("离线");
const QString lockLine = QStringLiteral("屏幕已锁定，已自动下线");
const QString backLine = QStringLiteral("欢迎回来，已自动上线");

class FakeLock final : public ILockSource
{
public:
    bool watch() override { return true; }
    QString serviceName() const override { return QStringLiteral("fake lock"); }
};

// The console over a fake page with its poll, the tray icon, and the away watch wired as the
// program wires them: the watch's side of the reads before the tray's.
struct Rig
{
    explicit Rig(int minutes = 10)
        : window(&web, &player, settings),
          poll(
              window, settings, [this] { return window.isShownToOperator(); }, [] {}),
          trayIcon(tray, boxes, process, [this] { return &window; }),
          watch(minutes, [this] { return clock.elapsed(); })
    {
        clock.start();
        settings.host = QStringLiteral("localhost:17480");
        settings.msgRing = QStringLiteral("0");
        settings.callRing = QStringLiteral("0");
        trayIcon.add(QIcon(QStringLiteral(":/images/quorvane.png")));
        trayIcon.serve(window);
        new AwayConsole(
            watch, poll, window,
            [this](const QString &note, OperatorStatus::Look look) {
                trayIcon.showAway(note, look);
            },
            [this](const QString &note) { titleNote = note; }, &watch);
        lock = new FakeLock;
        watch.addLock(lock);
        trayIcon.showStatus(poll, window);
        window.load();
        web.title = QStringLiteral("客服台 - 1001");
        web.finishLoad();
        notice = window.findChild<StatusNotice *>();
    }

    void read(const QString &i)
    {
        web.snapshot = PageSnapshot();
        web.snapshot.answered = true;
        web.snapshot.origin = QStringLiteral("http://localhost:17480");
        web.snapshot.s = PageValue::number(0);
        web.snapshot.m = PageValue::text(QString());
        web.snapshot.i = PageValue::text(i);
        emit window.timer1Tick();
        web.answerSnapshots();
    }
    // What a reader hears from the step.
    QString heard(const std::function<void()> &step)
    {
        notice->setAccessibleDescription(QString());
        step();
        return notice->accessibleDescription();
    }

    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain window;
    StatusPoll poll;
    FakeTray tray;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    TrayIcon trayIcon;
    QElapsedTimer clock;
    AwayWatch watch;
    FakeLock *lock = nullptr;
    StatusNotice *notice = nullptr;
    QString titleNote;
};
} // namespace

// The away rules carried out on the console: the menu's own entries call the page, the tray and
// a reader say what the program did, and the operator's own choices stand.
class tst_AwayConsole : public QObject
{
    Q_OBJECT

private slots:
    void lockedAndBack();
    void ownDownWhileAwayStands();
    void menuNotReadyCallsNothing();
};

void tst_AwayConsole::lockedAndBack()
{
    Rig rig;
    QVERIFY(rig.notice);
    rig.read(online);
    QCOMPARE(rig.web.called, QStringList());

    emit rig.lock->lockedChanged(true);
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("downQuorvane")});
    // The page has not answered yet: the tray claims nothing it does not know.
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + online);

    QCOMPARE(rig.heard([&] { rig.read(offline); }), lockLine);
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + lockLine);
    QCOMPARE(rig.titleNote, lockLine);
    QCOMPARE(rig.heard([&] { rig.read(offline); }), QString());

    emit rig.lock->lockedChanged(false);
    QCOMPARE(rig.web.called, (QStringList{"downQuorvane", "upQuorvane"}));
    // Until the page says online, what was said holds.
    QCOMPARE(rig.heard([&] { rig.read(offline); }), QString());
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + lockLine);
    QCOMPARE(rig.titleNote, lockLine);
    // One quiet word that the operator is back, heard once.
    QCOMPARE(rig.heard([&] { rig.read(online); }), backLine);
    QCOMPARE(rig.titleNote, QString());
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + backLine);
    QCOMPARE(rig.heard([&] { rig.read(online); }), QString());
    // The next change of status takes the word away.
    QCOMPARE(rig.heard([&] { rig.read(offline); }), offline);
    QCOMPARE(rig.heard([&] { rig.read(online); }), online);
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + online);
    QCOMPARE(rig.web.called, (QStringList{"downQuorvane", "upQuorvane"}));
}

void tst_AwayConsole::ownDownWhileAwayStands()
{
    Rig rig;
    rig.read(online);
    emit rig.lock->lockedChanged(true);
    rig.read(offline);
    QCOMPARE(rig.titleNote, lockLine);
    // Chosen from the menu, as the operator does.
    rig.window.downQuorvane()->trigger();
    QCOMPARE(rig.web.called, (QStringList{"downQuorvane", "downQuorvane"}));
    QCOMPARE(rig.titleNote, QString());
    QCOMPARE(rig.tray.toolTip, base + QStringLiteral(" - ") + offline);
    emit rig.lock->lockedChanged(false);
    rig.read(offline);
    QCOMPARE(rig.web.called, (QStringList{"downQuorvane", "downQuorvane"}));

    // 注销 likewise.
    rig.window.upQuorvane()->trigger();
    rig.read(online);
    emit rig.lock->lockedChanged(true);
    rig.read(offline);
    rig.window.changeQuorvane()->trigger();
    emit rig.lock->lockedChanged(false);
    QCOMPARE(rig.web.called, (QStringList{"downQuorvane", "downQuorvane", "upQuorvane",
                                          "downQuorvane", "changeQuorvane"}));
}

// Before the first idle read the menu's page entries are off, and so is the program's road.
void tst_AwayConsole::menuNotReadyCallsNothing()
{
    Rig rig;
    rig.web.busy = true;
    rig.read(online);
    QVERIFY(!rig.window.pageCommandsEnabled());
    emit rig.lock->lockedChanged(true);
    QCOMPARE(rig.web.called, QStringList());
    QCOMPARE(rig.titleNote, QString());
    rig.web.busy = false;
    rig.read(online);
    // Tried again on the next change, not on every read.
    QCOMPARE(rig.web.called, QStringList());
    emit rig.lock->lockedChanged(false);
    emit rig.lock->lockedChanged(true);
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("downQuorvane")});
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(TrayIcon::programName());
    tst_AwayConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_awayconsole.moc"
