#include "console/StatusPoll.h"
#include "console/TrayIcon.h"
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeTray.h"
#include "fakes/FakeWebView.h"
#include "platform/QtTray.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

namespace {
const QString iconPath = QStringLiteral(":/images/quorvane.png");

QImage picture(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// What the tray host shows of a docked icon, read from the X server.
QImage docked(quint64 window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(WId(window)).toImage().convertToFormat(QImage::Format_RGB32)
                  : QImage();
}

// The console window over a fake page with its poll, and the tray icon that marks its alerts.
struct Rig
{
    explicit Rig(ITray &tray, qint16 trayAlert)
        : window(&web, &player, settings),
          poll(
              window, settings, [this] { return window.isShownToOperator(); },
              [this] { ++popups; }),
          trayIcon(tray, boxes, process, [this] { return &window; })
    {
        settings.host = QStringLiteral("localhost:17480");
        settings.msgRing = QStringLiteral("0");
        settings.callRing = QStringLiteral("0");
        settings.trayAlert = trayAlert;
        trayIcon.add(QIcon(iconPath));
        trayIcon.markAlerts(poll, window, settings);
        window.load();
        web.finishLoad();
    }

    // One tick of the poll on a page holding s and m.
    void tick(double s, const QString &m)
    {
        web.snapshot.answered = true;
        web.snapshot.origin = QStringLiteral("http://localhost:17480");
        web.snapshot.s = PageValue::number(s);
        web.snapshot.m = PageValue::text(m);
        web.snapshot.i = PageValue::text(QStringLiteral("在线"));
        emit window.timer1Tick();
        web.answerSnapshots();
    }

    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain window;
    StatusPoll poll;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    TrayIcon trayIcon;
    int popups = 0;
};
} // namespace

// The tray icon carries a red mark while a visitor message is unseen or a call rings.
class tst_TrayAlert : public QObject
{
    Q_OBJECT

private slots:
    void markFollowsAlerts();
    void offInTheSettings();
    void inTheTrayHost();
    void signedOut();
};

void tst_TrayAlert::markFollowsAlerts()
{
    FakeTray tray;
    Rig rig(tray, 1);
    const QImage plain = picture(QIcon(iconPath));
    QVERIFY(!plain.isNull());
    QCOMPARE(tray.log.size(), 1); // added, nothing else yet

    // A message on a hidden console: marked until the console is shown.
    rig.tick(1, QStringLiteral("你好"));
    QCOMPARE(rig.popups, 1);
    QVERIFY(rig.trayIcon.isMarked());
    QCOMPARE(tray.log.last(), QStringLiteral("icon"));
    const QImage marked = picture(tray.icon);
    QVERIFY(marked != plain);
    // The mark is red, in the top right corner.
    const QColor corner = marked.pixelColor(marked.width() - 5, 4);
    QVERIFY2(corner.red() > 180 && corner.green() < 80 && corner.blue() < 80,
             qPrintable(corner.name()));
    rig.window.showConsole();
    QTRY_VERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(picture(tray.icon), plain);
    QCOMPARE(tray.log.count(QStringLiteral("icon")), 2);

    // A message on a shown console is seen already.
    rig.tick(1, QStringLiteral("还在吗"));
    QVERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(tray.log.count(QStringLiteral("icon")), 2);

    // A call rings on, shown or not, until it is answered.
    rig.tick(2, QStringLiteral("访客 3 正在呼叫您"));
    QVERIFY(rig.trayIcon.isMarked());
    rig.window.hide();
    rig.window.showConsole();
    QVERIFY(rig.trayIcon.isMarked());
    rig.tick(3, QStringLiteral("访客 3 正在呼叫您"));
    QVERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(picture(tray.icon), plain);

    // Declined: the same.
    rig.tick(2, QStringLiteral("访客 4 正在呼叫您"));
    QVERIFY(rig.trayIcon.isMarked());
    rig.tick(0, QStringLiteral("访客 4 正在呼叫您"));
    QVERIFY(!rig.trayIcon.isMarked());
    // The tooltip never changes.
    QCOMPARE(tray.log.first(), QStringLiteral("add:") + TrayIcon::toolTip());
    QCOMPARE(tray.log.count(QStringLiteral("add:") + TrayIcon::toolTip()), 1);
}

void tst_TrayAlert::offInTheSettings()
{
    FakeTray tray;
    Rig rig(tray, 0);
    const QImage plain = picture(QIcon(iconPath));
    rig.tick(1, QStringLiteral("你好"));
    rig.tick(2, QStringLiteral("访客 3 正在呼叫您"));
    QCOMPARE(rig.popups, 2);
    QVERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(tray.log, QStringList{QStringLiteral("add:") + TrayIcon::toolTip()});
    QCOMPARE(picture(tray.icon), plain);
}

// The icon as the tray host shows it changes on a message while the console is hidden and
// changes back when the console is shown.
void tst_TrayAlert::inTheTrayHost()
{
    QVERIFY2(!XWindows::trayHosts().isEmpty(), "the test desktop has no tray host");
    QtTray tray;
    QVERIFY(tray.isAvailable());
    Rig rig(tray, 1);
    const qint64 pid = QCoreApplication::applicationPid();
    QList<quint64> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = XWindows::dockedIcons(pid)).size(), 1, 10000);
    const quint64 icon = icons.first();
    QImage before;
    // Drawn some moment after it is docked; the same picture twice in a row is the drawn one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage now = docked(icon);
            const bool settled = !now.isNull() && now == before;
            before = now;
            return settled;
        }(),
        10000);
    QVERIFY(!before.isNull());

    QVERIFY(!rig.window.isVisible());
    rig.tick(1, QStringLiteral("你好"));
    QVERIFY(rig.trayIcon.isMarked());
    QTRY_VERIFY_WITH_TIMEOUT(docked(icon) != before, 10000);
    const QImage marked = docked(icon);
    // Red where the mark is.
    int red = 0;
    for (int y = 0; y < marked.height() / 2; ++y) {
        for (int x = marked.width() / 2; x < marked.width(); ++x) {
            const QColor c = marked.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
                ++red;
        }
    }
    QVERIFY2(red >= 4, qPrintable(QString::number(red)));

    rig.window.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTRY_COMPARE_WITH_TIMEOUT(docked(icon), before, 10000);
}

// The service ends the session: at the login page's load the title stops claiming a status,
// the console asks for attention, the icon turns grey with a bar and the tooltip says why,
// until the console page is back. The operator's own 注销 only changes the title.
void tst_TrayAlert::signedOut()
{
    FakeTray tray;
    Rig rig(tray, 1);
    rig.trayIcon.watchSignOut(rig.poll, rig.window);
    const QImage plain = picture(QIcon(iconPath));
    const QString loginTitle = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
    const QString online = QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常");

    // The first login page: as it always was.
    rig.web.title = QStringLiteral("登陆 - 客服台");
    rig.web.finishLoad();
    rig.tick(0, QString());
    QCOMPARE(rig.window.windowTitle(), loginTitle);
    QVERIFY(!rig.trayIcon.isSignedOut());
    QVERIFY(!rig.window.isVisible());
    rig.web.title = QStringLiteral("客服台 - 1001");
    rig.tick(0, QString());
    QCOMPARE(rig.window.windowTitle(), online);

    // The service sends the page to its login page: known at its load, before any read.
    rig.web.title = QStringLiteral("登陆 - 客服台");
    rig.web.finishLoad();
    QCOMPARE(rig.window.windowTitle(), loginTitle);
    QVERIFY(rig.trayIcon.isSignedOut());
    QTRY_VERIFY(rig.window.isVisible());
    QCOMPARE(tray.toolTip, TrayIcon::signedOutToolTip());
    QVERIFY(tray.toolTip.contains(QStringLiteral("已退出登录")));
    const QImage grey = picture(tray.icon);
    QVERIFY(grey != plain);
    for (const QPoint at : {QPoint(16, 6), QPoint(14, 14)}) {
        const QColor c = grey.pixelColor(at);
        if (c.alpha() > 200)
            QVERIFY2(c.red() == c.green() && c.green() == c.blue(), qPrintable(c.name()));
    }
    // The dark disc in the bottom left corner.
    int dark = 0;
    for (int y = grey.height() / 2; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width() / 2; ++x)
            dark += grey.pixelColor(x, y).lightness() < 90 ? 1 : 0;
    }
    QVERIFY2(dark >= 4, qPrintable(QString::number(dark)));
    // Reads of the login page raise nothing more and leave the title.
    rig.window.hide();
    rig.tick(0, QString());
    rig.tick(0, QString());
    QCOMPARE(rig.window.windowTitle(), loginTitle);
    QVERIFY(!rig.window.isVisible());
    QVERIFY(rig.trayIcon.isSignedOut());

    // Logged in again: the console page is back, and so are the icon and the tooltip.
    rig.web.title = QStringLiteral("客服台 - 1001");
    rig.tick(0, QString());
    QVERIFY(!rig.trayIcon.isSignedOut());
    QCOMPARE(picture(tray.icon), plain);
    QCOMPARE(tray.toolTip, TrayIcon::toolTip());
    QCOMPARE(rig.window.windowTitle(), online);

    // The operator signs off through the menu: the title only.
    QVERIFY(rig.window.changeQuorvane()->isEnabled());
    const int iconChanges = int(tray.log.count(QStringLiteral("icon")));
    rig.window.changeQuorvane()->trigger();
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("changeQuorvane")});
    rig.web.title = QStringLiteral("登陆 - 客服台");
    rig.web.finishLoad();
    rig.tick(0, QString());
    QCOMPARE(rig.window.windowTitle(), loginTitle);
    QVERIFY(!rig.trayIcon.isSignedOut());
    QVERIFY(!rig.window.isVisible());
    QCOMPARE(tray.toolTip, TrayIcon::toolTip());
    QCOMPARE(tray.log.count(QStringLiteral("icon")), iconChanges);
}

QTEST_MAIN(tst_TrayAlert)
#include "tst_trayalert.moc"
