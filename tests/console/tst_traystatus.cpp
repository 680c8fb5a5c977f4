#include "console/StatusNotice.h"
#include "console/StatusPoll.h"
#include "console/TrayIcon.h"
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeTray.h"
#include "fakes/FakeWebView.h"
#include "platform/ProcessControl.h"
#include "platform/QtTray.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QToolTip>

namespace {
const QString iconPath = QStringLiteral(":/images/quorvane.png");
const QString base = QStringLiteral("Quorvane珀薇兰 V1.01(版本 1.0.1)");
const QString noService =
    QStringLiteral("无法连接服务\n正在自动重试,在此期间收不到访客的消息和呼叫。");
const QString designedTitle = QStringLiteral("对话 - Quorvane 珀薇兰 v1.01");
const QString consoleTitle = QStringLiteral("客服台 - 1001");
const QString online = QStringLiteral("在线");
const QString offline = QStringLiteral("离线");

QImage picture(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isOrange(const QColor &c)
{
    return c.red() > 180 && c.green() > 70 && c.green() < 150 && c.blue() < 60;
}
bool isRed(const QColor &c)
{
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}
bool isBlue(const QColor &c)
{
    return c.blue() > c.red() + 60;
}

// Pixels of one kind in a part of the picture.
int count(const QImage &image, const QRect &part, bool (*kind)(const QColor &))
{
    int found = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x)
            found += kind(image.pixelColor(x, y)) ? 1 : 0;
    }
    return found;
}

// Every opaque pixel outside `except` is grey.
bool greyOutside(const QImage &image, const QRect &except = {})
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && !except.contains(x, y) &&
                (c.red() != c.green() || c.green() != c.blue()))
                return false;
        }
    }
    return true;
}

// Records each ending and whether the tray still showed the icon at that moment.
class EndingProcess final : public IProcessControl
{
public:
    explicit EndingProcess(const FakeTray &tray) : m_tray(tray) {}
    void exitNow(int code) override
    {
        exits.append(code);
        iconShownAtExit.append(m_tray.shown);
    }
    QList<int> exits;
    QList<bool> iconShownAtExit;

private:
    const FakeTray &m_tray;
};

// The console window over a fake page with its poll, and the tray icon wired as the program
// wires it.
struct Rig
{
    Rig(ITray &tray, IProcessControl &process)
        : window(&web, &player, settings),
          poll(
              window, settings, [this] { return window.isShownToOperator(); },
              [this] { ++popups; }),
          trayIcon(tray, boxes, process, [this] { return &window; })
    {
        settings.host = QStringLiteral("localhost:17480");
        settings.msgRing = QStringLiteral("0");
        settings.callRing = QStringLiteral("0");
        settings.trayAlert = 1;
        trayIcon.add(QIcon(iconPath));
        trayIcon.serve(window);
        trayIcon.markAlerts(poll, window, settings);
        trayIcon.watchSignOut(poll, window);
        trayIcon.showStatus(poll, window);
        window.load();
        web.title = consoleTitle;
        web.finishLoad();
    }

    // One tick of the poll on the console page.
    void read(const QString &i, double s = 0, const QString &m = QString())
    {
        web.snapshot = PageSnapshot();
        web.snapshot.answered = true;
        web.snapshot.origin = QStringLiteral("http://localhost:17480");
        web.snapshot.s = PageValue::number(s);
        web.snapshot.m = PageValue::text(m);
        web.snapshot.i = PageValue::text(i);
        emit window.timer1Tick();
        web.answerSnapshots();
    }
    // One tick on a page of the program's own (the waiting page), or one given up.
    void readOther(bool lost = false)
    {
        web.snapshot = lost ? PageSnapshot::lostRead() : PageSnapshot();
        web.snapshot.answered = true;
        web.snapshot.origin = QStringLiteral("null");
        emit window.timer1Tick();
        web.answerSnapshots();
    }
    // The console page could not be had: the console waits to try again.
    void outage()
    {
        web.endLoad(web.navigated.last(), IWebView::LoadEnd::Unreachable);
        readOther();
    }
    // The service sends the page to its login page.
    void loginPage()
    {
        web.title = QStringLiteral("登陆 - 客服台");
        web.finishLoad();
        web.snapshot = PageSnapshot();
        web.snapshot.answered = true;
        web.snapshot.origin = QStringLiteral("http://localhost:17480");
        web.snapshot.title = web.title;
        emit window.timer1Tick();
        web.answerSnapshots();
        web.title = consoleTitle;
    }
    void step(const QString &what)
    {
        if (what.startsWith(QLatin1String("read:")))
            read(what.mid(5));
        else if (what == QStringLiteral("busy read:在线")) {
            web.busy = true;
            read(online);
        } else if (what == QLatin1String("outage"))
            outage();
        else if (what == QLatin1String("login"))
            loginPage();
        else if (what == QLatin1String("waiting page"))
            readOther();
        else
            QFAIL(qPrintable(what));
    }

    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain window;
    StatusPoll poll;
    FakeMessageBoxes boxes;
    TrayIcon trayIcon;
    int popups = 0;
};
} // namespace

// The tray icon and its tooltip tell online, offline and no service apart, a reader hears each
// change, and 退出 takes an online operator offline through the page before the end.
class tst_TrayStatus : public QObject
{
    Q_OBJECT

private slots:
    void lookAndToolTip();
    void announcedOnChange();
    void exitGoesOfflineFirst_data();
    void exitGoesOfflineFirst();
    void exitAtOnce_data();
    void exitAtOnce();
    void inTheTrayHost();
    void onAStatusNotifierHost();
};

void tst_TrayStatus::lookAndToolTip()
{
    FakeTray tray;
    EndingProcess process(tray);
    Rig rig(tray, process);
    const QImage plain = picture(QIcon(iconPath));
    QCOMPARE(tray.toolTip, base);
    QCOMPARE(picture(tray.icon), plain);
    // No service before any login: the login title claims no status and stays.
    rig.outage();
    QCOMPARE(rig.window.windowTitle(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - ") + noService);

    rig.read(online);
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 在线"));
    QCOMPARE(picture(tray.icon), plain);
    QCOMPARE(rig.window.windowTitle(), QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"));

    rig.read(offline);
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 离线"));
    const QImage grey = picture(tray.icon);
    QVERIFY(grey != plain);
    QVERIFY(greyOutside(grey));

    // The alert's mark sits on it.
    rig.read(offline, 1, QStringLiteral("你好"));
    QVERIFY(rig.trayIcon.isMarked());
    const QImage markedGrey = picture(tray.icon);
    QVERIFY(count(markedGrey, QRect(11, 0, 11, 11), isRed) >= 4);
    QVERIFY(greyOutside(markedGrey, QRect(11, 0, 11, 11)));
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 离线"));
    rig.window.showConsole();
    QTRY_VERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(picture(tray.icon), grey);
    rig.window.hide();

    // The page's own text, as text, bounded.
    rig.read(QStringLiteral("忙碌\n<b>请稍候</b>") + QString(100, QLatin1Char('.')));
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 忙碌 ＜b＞请稍候＜/b＞") +
                               QString(18, QLatin1Char('.')) + QChar(0x2026));
    QCOMPARE(picture(tray.icon), grey);

    // The service goes: no status is claimed, in the title either, until the console page is
    // read again.
    rig.read(online);
    QCOMPARE(picture(tray.icon), plain);
    rig.outage();
    QCOMPARE(rig.trayIcon.statusLook(), OperatorStatus::Look::NoService);
    QVERIFY(rig.window.msUntilRetry() >= 0);
    QCOMPARE(rig.window.windowTitle(), designedTitle);
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - ") + noService);
    const QImage none = picture(tray.icon);
    QVERIFY(count(none, QRect(11, 11, 11, 11), isOrange) >= 4);
    QCOMPARE(count(none, QRect(0, 0, 22, 11), isOrange), 0);
    QVERIFY(greyOutside(none, QRect(11, 11, 11, 11)));
    rig.read(online, 2, QStringLiteral("访客 3 正在呼叫您"));
    QVERIFY(rig.trayIcon.isMarked());
    rig.outage();
    const QImage noneMarked = picture(tray.icon);
    QVERIFY(count(noneMarked, QRect(11, 0, 11, 11), isRed) >= 4);
    QVERIFY(count(noneMarked, QRect(11, 11, 11, 11), isOrange) >= 4);
    rig.read(online, 0);
    QVERIFY(!rig.trayIcon.isMarked());
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 在线"));
    QCOMPARE(picture(tray.icon), plain);
    QCOMPARE(rig.window.windowTitle(), QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"));

    // A session the service ended shows as always; the console page read again tells the
    // status once more.
    rig.loginPage();
    QVERIFY(rig.trayIcon.isSignedOut());
    QCOMPARE(tray.toolTip, TrayIcon::signedOutToolTip());
    const QImage signedOut = picture(tray.icon);
    QVERIFY(signedOut != grey && signedOut != none);
    rig.read(offline);
    QVERIFY(!rig.trayIcon.isSignedOut());
    QCOMPARE(tray.toolTip, base + QStringLiteral(" - 离线"));
    QCOMPARE(picture(tray.icon), grey);
}

// A reader hears the status when it changes, not at every read: each announcement gives the
// notice its text, taken away again here after each.
void tst_TrayStatus::announcedOnChange()
{
    FakeTray tray;
    EndingProcess process(tray);
    Rig rig(tray, process);
    auto *notice = rig.window.findChild<StatusNotice *>();
    QVERIFY(notice);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(notice);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("状态提示："));
    QCOMPARE(iface->parent()->object(), &rig.window);
    QVERIFY(!notice->isVisible());

    const auto heard = [notice](const std::function<void()> &step) {
        notice->setAccessibleDescription(QString());
        step();
        return notice->accessibleDescription();
    };
    QCOMPARE(heard([&] { rig.read(online); }), online);
    QCOMPARE(heard([&] { rig.read(online); }), QString());
    QCOMPARE(heard([&] { rig.read(online, 1, QStringLiteral("你好")); }), QString());
    QCOMPARE(heard([&] { rig.read(offline); }), offline);
    QCOMPARE(heard([&] { rig.outage(); }), noService);
    QCOMPARE(heard([&] { rig.outage(); }), QString());
    QCOMPARE(heard([&] { rig.read(online); }), online);
    // The login page names no status; the title and the signed-out sign say what happened.
    QCOMPARE(heard([&] { rig.loginPage(); }), QString());
}

void tst_TrayStatus::exitGoesOfflineFirst_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the page says offline") << QStringLiteral("read:离线");
    QTest::newRow("the login page") << QStringLiteral("login");
    QTest::newRow("the service goes") << QStringLiteral("outage");
    QTest::newRow("the page never says") << QString();
}

void tst_TrayStatus::exitGoesOfflineFirst()
{
    QFETCH(QString, end);
    FakeTray tray;
    EndingProcess process(tray);
    Rig rig(tray, process);
    rig.read(online);
    QVERIFY(rig.window.pageCommandsEnabled());

    rig.window.exitQuorvane()->trigger();
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("downQuorvane")});
    QVERIFY(process.exits.isEmpty());
    QVERIFY(tray.shown);

    // The program goes on meanwhile; a second request starts nothing.
    rig.window.exitQuorvane()->trigger();
    QCOMPARE(rig.boxes.shown.size(), 1);
    rig.read(online);
    QVERIFY(process.exits.isEmpty());
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("downQuorvane")});

    if (!end.isEmpty()) {
        rig.step(end);
        QCOMPARE(process.exits, QList<int>{0});
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(process.exits, QList<int>{0}, TrayIcon::offlineBoundMs + 10000);
    }
    QCOMPARE(process.iconShownAtExit, QList<bool>{false});
    QCOMPARE(rig.web.called, QStringList{QStringLiteral("downQuorvane")});
    // Nothing ends it twice.
    rig.read(offline);
    QTest::qWait(100);
    QCOMPARE(process.exits, QList<int>{0});
}

void tst_TrayStatus::exitAtOnce_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("nothing read yet") << QStringList();
    QTest::newRow("offline") << QStringList{"read:在线", "read:离线"};
    QTest::newRow("another status") << QStringList{"read:忙碌"};
    QTest::newRow("page commands not there yet") << QStringList{"busy read:在线"};
    QTest::newRow("the login page") << QStringList{"read:在线", "login"};
    QTest::newRow("no service") << QStringList{"read:在线", "outage"};
    QTest::newRow("the waiting page") << QStringList{"read:在线", "waiting page"};
}

void tst_TrayStatus::exitAtOnce()
{
    QFETCH(QStringList, steps);
    FakeTray tray;
    EndingProcess process(tray);
    Rig rig(tray, process);
    for (const QString &step : steps)
        rig.step(step);

    rig.window.exitQuorvane()->trigger();
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(process.exits, QList<int>{0});
    QCOMPARE(process.iconShownAtExit, QList<bool>{false});
    QVERIFY(rig.web.called.isEmpty());
}

// The docked icon as the tray host shows it, and its tooltip as the operator sees it hovering.
void tst_TrayStatus::inTheTrayHost()
{
    if (qEnvironmentVariable("QUORVANE_RIG_TRAY") != QLatin1String("xembed"))
        QSKIP("needs a desktop whose tray docks icons over XEmbed");
    QtTray tray;
    QVERIFY(tray.isAvailable());
    FakeTray unused;
    EndingProcess process(unused);
    Rig rig(tray, process);
    const qint64 pid = QCoreApplication::applicationPid();
    QList<quint64> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = XWindows::dockedIcons(pid)).size(), 1, 10000);
    const quint64 icon = icons.first();
    const auto docked = [icon] {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(WId(icon)).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto whole = [](const QImage &image) { return image.rect(); };
    const QPoint centre = XWindows::clientRect(icon).center();
    // The tooltip as the operator sees it, hovering over the icon. Qt shows it again only for a
    // pointer that came in anew; tried a few times.
    const auto hoveredToolTip = [&centre] {
        for (int attempt = 0; attempt < 5; ++attempt) {
            XWindows::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                      QStringLiteral("20"), QStringLiteral("780")});
            QToolTip::hideText();
            (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000);
            // In, and once Qt has seen that, a move inside, as a hand does.
            XWindows::run(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(centre.x() - 2),
                           QString::number(centre.y())});
            QTest::qWait(300);
            XWindows::run(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(centre.x()),
                           QString::number(centre.y())});
            if (QTest::qWaitFor([] { return QToolTip::isVisible(); }, 4000))
                return QToolTip::text();
        }
        return QString();
    };

    rig.read(online);
    QTRY_VERIFY_WITH_TIMEOUT(count(docked(), whole(docked()), isBlue) > 20, 10000);
    QCOMPARE(hoveredToolTip(), base + QStringLiteral(" - 在线"));

    rig.read(offline);
    QTRY_COMPARE_WITH_TIMEOUT(count(docked(), whole(docked()), isBlue), 0, 10000);
    QCOMPARE(hoveredToolTip(), base + QStringLiteral(" - 离线"));

    rig.outage();
    QTRY_VERIFY_WITH_TIMEOUT(count(docked(), whole(docked()), isOrange) >= 4, 10000);
    QCOMPARE(hoveredToolTip(), base + QStringLiteral(" - ") + noService);
    QToolTip::hideText();
}

// A StatusNotifier host gets the tooltip with the status, and lists the item by the program's
// name, which is the application's name (Qt 6.4 gives it as both Title and Id).
void tst_TrayStatus::onAStatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher).value())
        QSKIP("needs a StatusNotifier host");
    QtTray tray;
    QVERIFY(tray.drawsMenu());
    FakeTray unused;
    EndingProcess process(unused);
    Rig rig(tray, process);
    rig.read(offline);

    // Asked as a host asks, of the item the watcher lists for this process.
    const auto ask = [](const QStringList &args) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session")} + args);
        // The item answers from this process's event loop.
        if (!QTest::qWaitFor([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, 10000))
            return QString();
        return QString::fromUtf8(gdbus.readAllStandardOutput());
    };
    QString item;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString items =
                ask({QStringLiteral("--dest"), watcher, QStringLiteral("--object-path"),
                     QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Get"), watcher,
                     QStringLiteral("RegisteredStatusNotifierItems")});
            for (const QString &listed : items.split(QLatin1Char('\''))) {
                const QString service = listed.section(QLatin1Char('/'), 0, 0);
                if (listed.contains(QLatin1Char('/')) &&
                    bus.interface()->servicePid(service).value() ==
                        uint(QCoreApplication::applicationPid()))
                    item = listed;
            }
            return !item.isEmpty();
        }(),
        10000);
    const auto property = [&](const char *name) {
        return ask(
            {QStringLiteral("--dest"), item.section(QLatin1Char('/'), 0, 0),
             QStringLiteral("--object-path"), QLatin1Char('/') + item.section(QLatin1Char('/'), 1),
             QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("org.kde.StatusNotifierItem"), QLatin1String(name)});
    };
    QCOMPARE(property("Title").trimmed(), QStringLiteral("(<'Quorvane珀薇兰'>,)"));
    QCOMPARE(property("Id").trimmed(), QStringLiteral("(<'Quorvane珀薇兰'>,)"));
    QVERIFY2(property("ToolTip").contains(base + QStringLiteral(" - 离线")),
             qPrintable(property("ToolTip")));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // As the program names itself.
    QCoreApplication::setApplicationName(TrayIcon::programName());
    tst_TrayStatus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traystatus.moc"
