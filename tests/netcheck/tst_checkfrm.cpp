/*
 * Drives the network check window through its whole course and checks what the operator sees.
 * Fixture builds the fakes, a console window and a tray icon, and create() then makes the window
 * and hooks its probe and the socket fake. These hooks take a snapshot of text, colour and mask
 * when each attempt starts (during) and after each result (after). Each test sets the fakes'
 * queues and hooks before create(), shows the window, then waits for the timer to stop, for an
 * exit to be recorded or for the console to load. Several tests need an X display with a window
 * manager.
 */
#include "console/TrayIcon.h"
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "fakes/FakeEcho.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "fakes/FakeTray.h"
#include "fakes/FakeWebView.h"
#include "netcheck/ProxyLoginDialog.h"
#include "netcheck/ReachabilityProbe.h"
#include "netcheck/checkFrm.h"
#include "platform/ProcessControl.h"
#include "settings/modQuorvane.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>

#include <memory>

namespace {

// Expected label texts, compared exactly; state() joins one with a colour and a mask to match
// Fixture::snapshot.
const QString loading = QStringLiteral("珀薇兰正在检测网络,请稍候...");
const QString resolveFailed = QStringLiteral("网络解析错误");
const QString unreachable = QStringLiteral("网络不通,请连到网络");
const QString socketStartFailed = QStringLiteral(
    "错误:Windows Sockets for 32 bit Windows environments is not successfully responding.");
const QString connected = QStringLiteral("网络连接正常,正在加载程序...");
const QString timedOut = QStringLiteral("连接超时,请查看网络是否连接...");

// The text for attempt number, counted from 1. A failed attempt's after line is this text with the
// failure text appended.
QString attempt(int number)
{
    return QStringLiteral("珀薇兰正在第 %1 次检测网络,请稍候...").arg(number);
}

// Same "text | colour | mask" form as Fixture::snapshot, so expected and recorded lines compare as
// strings. QString::number prints 269.25 as "269.25" and 5385.0 as "5385".
QString state(const QString &text, const char *color, double mask)
{
    return QStringLiteral("%1 | %2 | %3").arg(text, QLatin1String(color), QString::number(mask));
}

// Records each ending and whether the tray icon was still there when it came.
struct EndingProcess final : IProcessControl
{
    // Keeps a reference to the tray, which must outlive it; in Fixture, tray is declared before
    // process, so it is built first.
    explicit EndingProcess(const FakeTray &tray) : tray(tray) {}
    void exitNow(int code) override
    {
        exits.append(code);
        // Reads shown at the moment of the exit call, so a test can tell whether the icon was
        // removed before the ending.
        iconShownAtExit.append(tray.shown);
    }
    const FakeTray &tray;
    QList<int> exits;
    QList<bool> iconShownAtExit;
};

// Counts the paint events of whatever it filters and passes every event on by returning false.
struct PaintCounter final : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// The window over fakes. It is made only by create(), after a test has set up the fakes,
// because its timer starts with it.
struct Fixture
{
    // Only prepares the fakes; the window comes from create(). Every echo times out unless a test
    // queues a 0 in echo.statuses.
    explicit Fixture(int intCheckCount)
    {
        settings.host = QStringLiteral("localhost:17480");
        // Narrowed to qint16 as the settings field holds it; the tests pass small counts such as
        // -1, 0, 1 and 3.
        settings.intCheckCount = qint16(intCheckCount);
        // Every name resolves to loopback unless a test clears or replaces these addresses.
        resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
        echo.status = EchoStatus::TimedOut;
    }

    // Reached from both the hand-over and a tray click. It records the window's mask, text and
    // visibility at that moment, and loads the console only on the first call, so consoleLoads can
    // reach 2 while the console is loaded once.
    frmMain *loadConsoleWindow()
    {
        ++consoleLoads;
        maskWhenLoading = window->statusBarLeft();
        textWhenLoading = infoStatus()->text();
        visibleWhenLoading = window->isVisible();
        if (!consoleLoaded) {
            consoleLoaded = true;
            console.load();
        }
        return &console;
    }

    // Must be called after the fakes are set, since the window's timer starts as the window is
    // made. Each hand-over function routes back into this fixture; prepareConsole only records how
    // many paints the window had had by then.
    checkFrm *create()
    {
        checkFrm::HandOver handOver;
        handOver.addTrayIcon = [this](const QIcon &icon) { trayIcon.add(icon); };
        handOver.removeTrayIconAndEnd = [this] { trayIcon.removeAndEnd(); };
        handOver.loadConsole = [this] { loadConsoleWindow(); };
        handOver.showConsole = [this] { console.showConsole(); };
        handOver.prepareConsole = [this] { paintsWhenPrepared.append(paintCounter.paints); };
        window = std::make_unique<checkFrm>(sockets, resolver, echo, boxes, process,
                                            std::move(handOver), settings);
        // Installed after construction, so only paints from here on count;
        // preparesTheConsoleOnceOnScreen needs this to see that preparation came after a paint.
        window->installEventFilter(&paintCounter);
        // Runs after the window's own handler of each result.
        QObject::connect(probe(), &ReachabilityProbe::finished, probe(),
                         [this] { after.append(snapshot()); });
        // A during snapshot is taken at the first startup call while the probe runs. inAttempt
        // keeps later startup calls of the same attempt from adding another, and is cleared by the
        // finished handler below.
        sockets.onCall = [this](const QString &call) {
            // The first start of each attempt is the lookup's, just after the tick's texts.
            if (call == QLatin1String("startup") && probe()->isRunning() && !inAttempt) {
                inAttempt = true;
                during.append(snapshot());
            }
        };
        // Connected after the snapshot handler, and Qt runs connections in connection order, so
        // each after line is taken before inAttempt is reset for the next attempt.
        QObject::connect(probe(), &ReachabilityProbe::finished, probe(),
                         [this] { inAttempt = false; });
        return window.get();
    }

    // Controls are looked up by object name on every call, so the window must keep these names;
    // probe() takes the first ReachabilityProbe child.
    QLabel *infoStatus() const { return window->findChild<QLabel *>(QStringLiteral("infoStatus")); }
    QTimer *timer1() const { return window->findChild<QTimer *>(QStringLiteral("Timer1")); }
    ReachabilityProbe *probe() const { return window->findChild<ReachabilityProbe *>(); }

    // Label text, its WindowText colour as #rrggbb, and the window's statusBarLeft(), in the form
    // state() builds.
    QString snapshot() const
    {
        return QStringLiteral("%1 | %2 | %3")
            .arg(infoStatus()->text(), infoStatus()->palette().color(QPalette::WindowText).name(),
                 QString::number(window->statusBarLeft()));
    }

    // Declaration order matters: tray comes before process and trayIcon, settings before console,
    // and window last so that it is destroyed first, before the fakes it uses.
    AppSettings settings;
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    FakeEcho echo;
    FakeMessageBoxes boxes;
    FakeTray tray;
    EndingProcess process{tray};
    // A tray click reaches loadConsoleWindow as well, so it counts in consoleLoads like the
    // hand-over.
    TrayIcon trayIcon{tray, boxes, process, [this] { return loadConsoleWindow(); }};
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain console{&web, &player, settings};
    bool consoleLoaded = false;
    int consoleLoads = 0;
    // -1 stays when no load happened.
    double maskWhenLoading = -1;
    QString textWhenLoading;
    bool visibleWhenLoading = false;
    bool inAttempt = false;
    PaintCounter paintCounter;
    // For each call of prepareConsole, the window's paints before it.
    QList<int> paintsWhenPrepared;
    QStringList during;
    QStringList after;
    std::unique_ptr<checkFrm> window;
};

} // namespace

class TestCheckFrm : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void staysOffTheTaskbarAndCentred();
    void course_data();
    void course();
    void longFailureTextStaysOnOneLine();
    void quitEndsTheProcess_data();
    void quitEndsTheProcess();
    void answersDuringASlowLookup();
    void noCheckWhileABoxIsOpen();
    void endingBoxEndsTheCheck();
    void addsTheTrayIconWhenLoaded();
    void windowManagerOffersNoResizeOrMaximise();
    void minimisedWindowComesBack();
    void handOverBringsBackAMinimisedConsole();
    void preparesTheConsoleOnceOnScreen();
    void retryAfterTimeOut();
    void proxyLoginAskedInTheProgramsWords_data();
    void proxyLoginAskedInTheProgramsWords();
};

// Count 0, so a single attempt. The first text and mask are read before show() lets the event loop
// run.
void TestCheckFrm::layout()
{
    Fixture f(0);
    checkFrm *w = f.create();
    // Before the first tick, which a slow show below may let through.
    const QString firstText = f.infoStatus()->text();
    const double firstMask = w->statusBarLeft();
    QCOMPARE(w->windowTitle(), QStringLiteral("检测网络是否连通"));
    // Fixed size: the minimum and maximum must be equal, so the window cannot be resized.
    QCOMPARE(w->size(), QSize(387, 187));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags & Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!w->windowIcon().isNull());
    // The icon resource itself must be 36 by 36.
    QCOMPARE(QPixmap(QStringLiteral(":/images/quorvane.png")).size(), QSize(36, 36));

    const auto geometry = [w](const char *name) {
        const QWidget *control = w->findChild<QWidget *>(QLatin1String(name));
        return control ? control->geometry() : QRect();
    };
    QCOMPARE(geometry("Image1"), QRect(4, 4, 380, 35));
    QCOMPARE(geometry("Picture1"), QRect(4, 40, 380, 105));
    QCOMPARE(geometry("infoStatus").topLeft(), QPoint(14, 16));
    QCOMPARE(geometry("Shape1"), QRect(10, 46, 361, 23));
    QCOMPARE(geometry("Picture2"), QRect(12, 48, 357, 19));
    QCOMPARE(geometry("statusBar"), QRect(0, 0, 407, 21));
    QCOMPARE(geometry("cmdQuit"), QRect(144, 154, 101, 27));
    // Taken before show(); it is true when the status bar's rectangle at the origin covers the
    // whole of Picture2, e.g. 407×21 against 357×19.
    const bool firstMaskCoversAll =
        geometry("statusBar").contains(QRect(QPoint(0, 0), geometry("Picture2").size()));

    const auto *image1 = w->findChild<QLabel *>(QStringLiteral("Image1"));
    QCOMPARE(image1->pixmap().size(), QSize(380, 35));
    const auto *picture2 = w->findChild<QLabel *>(QStringLiteral("Picture2"));
    QCOMPARE(picture2->pixmap().size(), QSize(398, 20));
    const auto *shape1 = w->findChild<QFrame *>(QStringLiteral("Shape1"));
    QCOMPARE(shape1->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QImage drawn = w->grab().toImage();
    const QPoint shapeCorner = shape1->mapTo(w, QPoint(0, 0));
    // Samples the middle of Shape1's top edge in the rendered image, so the grey must be drawn and
    // not only set in the palette.
    QCOMPARE(drawn.pixelColor(shapeCorner + QPoint(shape1->width() / 2, 0)), QColor(128, 128, 128));
    const auto *cmdQuit = w->findChild<QPushButton *>(QStringLiteral("cmdQuit"));
    QCOMPARE(cmdQuit->text(), QStringLiteral("退出(&Q)"));

    // The mask covers the whole green picture until the first result.
    QCOMPARE(firstMask, 0.0);
    QVERIFY(firstMaskCoversAll);
    QCOMPARE(firstText, loading);
    // The window's 100 ms tick, still running right after show.
    QCOMPARE(f.timer1()->interval(), 100);
    QVERIFY(f.timer1()->isActive());
}

// The frame's centre must lie within 3 pixels (Manhattan distance) of the primary screen's centre;
// retried while the window manager places it.
void TestCheckFrm::staysOffTheTaskbarAndCentred()
{
    Fixture f(0);
    checkFrm *w = f.create();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QTRY_VERIFY2((w->frameGeometry().center() - screenCentre).manhattanLength() <= 3,
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                .arg(w->frameGeometry().x())
                                .arg(w->frameGeometry().y())
                                .arg(w->frameGeometry().width())
                                .arg(w->frameGeometry().height())));

    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    // The test desktop is an X display with xprop; without them the rig is broken.
    QVERIFY2(!xprop.isEmpty(), "xprop (x11-utils) is missing");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QProcess query;
    // Asks the X server for this window's state atom by its id; the output must list skip-taskbar.
    query.start(xprop, {QStringLiteral("-id"), QString::number(w->winId()),
                        QStringLiteral("_NET_WM_STATE")});
    QVERIFY(query.waitForFinished());
    QVERIFY2(query.readAllStandardOutput().contains("_NET_WM_STATE_SKIP_TASKBAR"),
             "the window asks for a taskbar entry");
}

// Each row gives a check count, resolver addresses, queued echo statuses (TimedOut once the queue
// is empty), and the expected during and after lines. Count n gives n+1 attempts, and 0 or -1
// gives one. In these rows each attempt starts 269.25 further along: attempt 3 starts at 538.5,
// that is 2 × 269.25. A time-out ends red at 5385, a success black at 5500.
void TestCheckFrm::course_data()
{
    QTest::addColumn<int>("intCheckCount");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<int>>("echoStatuses");
    QTest::addColumn<QStringList>("during");
    QTest::addColumn<QStringList>("after");

    const QStringList loopback = {QStringLiteral("127.0.0.1")};
    const QString timeOut = state(timedOut, "#ff0000", 5385);
    QTest::newRow("count 0: one attempt")
        << 0 << loopback << QList<int>{} << QStringList{state(attempt(1), "#000000", 0)}
        << QStringList{timeOut};
    QTest::newRow("count -1: one attempt")
        << -1 << loopback << QList<int>{} << QStringList{state(attempt(1), "#000000", 0)}
        << QStringList{timeOut};
    QTest::newRow("count 3: four attempts")
        << 3 << loopback << QList<int>{}
        << QStringList{state(attempt(1), "#000000", 0), state(attempt(2), "#000000", 269.25),
                       state(attempt(3), "#000000", 538.5), state(attempt(4), "#000000", 807.75)}
        << QStringList{state(attempt(1) + unreachable, "#000000", 269.25),
                       state(attempt(2) + unreachable, "#000000", 538.5),
                       state(attempt(3) + unreachable, "#000000", 807.75), timeOut};
    // With no address, the failed attempts' after lines carry resolveFailed instead of
    // unreachable.
    QTest::newRow("count 2: no address")
        << 2 << QStringList{} << QList<int>{}
        << QStringList{state(attempt(1), "#000000", 0), state(attempt(2), "#000000", 269.25),
                       state(attempt(3), "#000000", 538.5)}
        << QStringList{state(attempt(1) + resolveFailed, "#000000", 269.25),
                       state(attempt(2) + resolveFailed, "#000000", 538.5), timeOut};
    // A 0 status is success: the single after line is the connected text at 5500, and no time-out
    // line follows.
    QTest::newRow("count 0: success at once")
        << 0 << loopback << QList<int>{0} << QStringList{state(attempt(1), "#000000", 0)}
        << QStringList{state(connected, "#000000", 5500)};
    // Two queued time-outs, then 0: attempts 1 and 2 fail, attempt 3 connects, so a fourth attempt
    // never starts.
    QTest::newRow("count 3: success at the third attempt")
        << 3 << loopback << QList<int>{EchoStatus::TimedOut, EchoStatus::TimedOut, 0}
        << QStringList{state(attempt(1), "#000000", 0), state(attempt(2), "#000000", 269.25),
                       state(attempt(3), "#000000", 538.5)}
        << QStringList{state(attempt(1) + unreachable, "#000000", 269.25),
                       state(attempt(2) + unreachable, "#000000", 538.5),
                       state(connected, "#000000", 5500)};
}

void TestCheckFrm::course()
{
    QFETCH(int, intCheckCount);
    QFETCH(QStringList, addresses);
    QFETCH(QList<int>, echoStatuses);
    QFETCH(QStringList, during);
    QFETCH(QStringList, after);

    Fixture f(intCheckCount);
    // Replaces the fixture's default loopback with the row's addresses, which may be none.
    f.resolver.addresses.clear();
    for (const QString &address : addresses)
        f.resolver.addresses.append(FakeResolver::address(address));
    f.echo.statuses = echoStatuses;
    // Guarded, so the later QVERIFY(w) shows the window was not deleted during the hand-over.
    QPointer<checkFrm> w = f.create();
    w->show();

    // Waits up to 10 s for the timer to stop, which ends the round whether it failed or connected.
    QTRY_VERIFY_WITH_TIMEOUT(!f.timer1()->isActive(), 10000);
    QCOMPARE(f.during, during);
    QCOMPARE(f.after, after);
    // The timer has stopped: no attempt follows, and a red line stays red.
    QCOMPARE(f.resolver.names().size(), during.size());
    // The lookup must get the bare name, without the ":17480" port of settings.host.
    QCOMPARE(f.resolver.names().first(), QStringLiteral("localhost"));
    QVERIFY(f.process.exits.isEmpty());

    if (after.last() == state(timedOut, "#ff0000", 5385)) {
        // Drawn red on screen, too, not only set so.
        const QImage drawn = f.infoStatus()->grab().toImage();
        // Counts strongly red pixels and near-black ones over the grabbed label; more than 50 red
        // and no dark pixel means the text is drawn red.
        int red = 0;
        int dark = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                red += pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
                dark += pixel.red() < 80 && pixel.green() < 80 && pixel.blue() < 80;
            }
        }
        QVERIFY2(red > 50 && dark == 0,
                 qPrintable(QStringLiteral("red %1, dark %2").arg(red).arg(dark)));
    }

    // A round whose last after line starts with the connected text has handed over: one load,
    // check window hidden, console visible.
    const bool handedOver = after.last().startsWith(connected);
    QCOMPARE(f.consoleLoads, handedOver ? 1 : 0);
    QVERIFY(w);
    QCOMPARE(w->isVisible(), !handedOver);
    QCOMPARE(f.console.isVisible(), handedOver);
    if (handedOver) {
        // The load is expected at mask 4000, before the 5500 of the after line, with the connected
        // text already showing and the window still visible.
        QCOMPARE(f.maskWhenLoading, 4000.0);
        QCOMPARE(f.textWhenLoading, connected);
        QVERIFY(f.visibleWhenLoading);
    }
}

// Count 1, so two attempts.
void TestCheckFrm::longFailureTextStaysOnOneLine()
{
    Fixture f(1);
    // Startup results alternate 0 and 10091. The lookup's start comes first in each attempt and
    // gets 0, so the next start in the attempt fails and the line reads socketStartFailed.
    f.sockets.startupResults = {0, 10091, 0, 10091};
    checkFrm *w = f.create();
    w->show();
    QTRY_COMPARE(f.after.size(), 1);
    QCOMPARE(f.after.first(), state(attempt(1) + socketStartFailed, "#000000", 269.25));
    const QLabel *label = f.infoStatus();
    QVERIFY(!label->wordWrap());
    // One line only: the label is as wide as its whole text and less than two line spacings high.
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    QVERIFY(label->height() < 2 * label->fontMetrics().lineSpacing());
    // Wider than the panel, which cuts it off.
    QVERIFY(label->geometry().right() > label->parentWidget()->width());
    // Waits for the round to end before the fixture is torn down.
    QTRY_VERIFY(!f.timer1()->isActive());
}

void TestCheckFrm::quitEndsTheProcess_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("button while checking") << QStringLiteral("button") << false;
    QTest::newRow("button after the time-out") << QStringLiteral("button") << true;
    QTest::newRow("Alt+Q") << QStringLiteral("key") << false;
    QTest::newRow("close box while checking") << QStringLiteral("close") << false;
    QTest::newRow("close box after the time-out") << QStringLiteral("close") << true;
}

void TestCheckFrm::quitEndsTheProcess()
{
    QFETCH(QString, how);
    QFETCH(bool, timedOut);
    // The time-out rows use count 0 and wait for the single attempt to end; the others use count
    // 3, so the check is still running at the quit.
    Fixture f(timedOut ? 0 : 3);
    checkFrm *w = f.create();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    if (timedOut)
        QTRY_VERIFY(!f.timer1()->isActive());
    auto *cmdQuit = w->findChild<QPushButton *>(QStringLiteral("cmdQuit"));
    if (how == QLatin1String("button"))
        QTest::mouseClick(cmdQuit, Qt::LeftButton);
    else if (how == QLatin1String("key")) {
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Alt+Q reaches the quit button through its mnemonic.
        QTest::keyClick(w, Qt::Key_Q, Qt::AltModifier);
    } else
        w->close();
    // A mnemonic presses the button visibly first, then clicks it.
    QTRY_COMPARE(f.process.exits, QList<int>{0});
    // The icon went first, and with no question.
    QCOMPARE(f.process.iconShownAtExit, QList<bool>{false});
    // Removing the icon was the tray's last call before the exit.
    QCOMPARE(f.tray.log.last(), QStringLiteral("remove"));
    QVERIFY(f.boxes.shown.isEmpty());
    // Nothing else of the window runs on its way out: it is neither hidden nor closed.
    QVERIFY(w->isVisible());
    QCOMPARE(f.consoleLoads, 0);
}

void TestCheckFrm::answersDuringASlowLookup()
{
    Fixture f(3);
    std::atomic<bool> held{false};
    QSemaphore released;
    // Blocks the lookup on the probe's thread until released; held tells the test that the lookup
    // has begun.
    f.resolver.whileResolving = [&](const QString &) {
        held = true;
        released.acquire();
    };
    // A failed check must not leave the lookup hanging.
    const auto unblock = qScopeGuard([&released] { released.release(100); });
    checkFrm *w = f.create();
    int ticks = 0;
    connect(f.timer1(), &QTimer::timeout, this, [&ticks] { ++ticks; });
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(held);

    const int ticksAtLookup = ticks;
    // At least three more ticks pass with the lookup held. Only one startup has happened, so the
    // ticks start no new attempt, and the text stays at attempt 1.
    QTRY_VERIFY(ticks >= ticksAtLookup + 3);
    QCOMPARE(f.sockets.startups, 1);
    QCOMPARE(f.infoStatus()->text(), attempt(1));
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("cmdQuit")), Qt::LeftButton);
    // The quit is recorded at once even with the lookup blocked; EndingProcess only records it, so
    // the test goes on.
    QCOMPARE(f.process.exits, QList<int>{0});

    // The attempt goes on once the lookup answers; the next one follows it, not the ticks.
    released.release(100);
    QTRY_COMPARE(f.after.size(), 1);
    QCOMPARE(f.after.first(), state(attempt(1) + unreachable, "#000000", 269.25));
    QTRY_COMPARE(f.during.size(), 2);
    // The second attempt starts at 269.25, one step along.
    QCOMPARE(f.during.last(), state(attempt(2), "#000000", 269.25));
}

void TestCheckFrm::noCheckWhileABoxIsOpen()
{
    Fixture f(1);
    // The second cleanup returns an error; that brings up the single box.
    f.sockets.cleanupResults = {0, 10093};
    int startupsWithBoxOpen = -1;
    int ticksWithBoxOpen = 0;
    // Runs inside show(), while the box counts as open.
    f.boxes.onShow = [&](const FakeMessageBoxes::Shown &) {
        // A modal box keeps the event loop, and so the timer, running.
        QEventLoop loop;
        // Quits this inner loop after three ticks; the 10 s single shot ends it if the ticks stop.
        connect(f.timer1(), &QTimer::timeout, &loop, [&] {
            if (++ticksWithBoxOpen == 3)
                loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Read after three ticks with the box still open. It must still be 2, so no tick started
        // new work while the box was open.
        startupsWithBoxOpen = f.sockets.startups;
    };
    checkFrm *w = f.create();
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(!f.timer1()->isActive(), 10000);
    QCOMPARE(ticksWithBoxOpen, 3);
    QCOMPARE(startupsWithBoxOpen, 2);
    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown.first().text,
             QStringLiteral("Windows Sockets error occurred in Cleanup."));
    // Both attempts still end in an after line, the box notwithstanding.
    QCOMPARE(f.after.size(), 2);
    QCOMPARE(f.after.first(), state(attempt(1) + unreachable, "#000000", 269.25));
}

void TestCheckFrm::endingBoxEndsTheCheck()
{
    Fixture f(3);
    // The very first startup fails with 10091, which brings up a box and an exit request.
    f.sockets.startupResults = {10091};
    checkFrm *w = f.create();
    int ticks = 0;
    connect(f.timer1(), &QTimer::timeout, this, [&ticks] { ++ticks; });
    w->show();
    QTRY_COMPARE(f.process.exits.size(), 1);
    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown.first().text,
             QStringLiteral("Winsock.dll konnte nicht initialisiert werden."));

    // Were the process still there, the window would do nothing more.
    const int ticksAtEnd = ticks;
    // Ticks keep coming because EndingProcess only records the exit. The check must still do
    // nothing more: one startup, no lookup, text and mask unchanged, and no result.
    QTRY_VERIFY(ticks >= ticksAtEnd + 3);
    QCOMPARE(f.sockets.startups, 1);
    QVERIFY(f.resolver.names().isEmpty());
    QCOMPARE(f.infoStatus()->text(), attempt(1));
    QCOMPARE(w->statusBarLeft(), 0.0);
    QVERIFY(f.after.isEmpty());
}

void TestCheckFrm::addsTheTrayIconWhenLoaded()
{
    Fixture f(0);
    checkFrm *w = f.create();
    // Added once, by the load itself, with the window's own icon.
    QCOMPARE(f.tray.log, QStringList{QStringLiteral("add:Quorvane珀薇兰 V1.01(版本 1.0.1)")});
    QVERIFY(!f.tray.icon.isNull());
    // Compares 36-pixel renderings, so the tray must carry the window's own icon.
    QCOMPARE(f.tray.icon.pixmap(36).toImage(), w->windowIcon().pixmap(36).toImage());
    QVERIFY(!w->isVisible());

    // The icon stays through the time-out and the hand-over alike.
    w->show();
    QTRY_VERIFY(!f.timer1()->isActive());
    // Still only the add entry after the round: no icon change, tooltip change or removal.
    QCOMPARE(f.tray.log.size(), 1);
    QVERIFY(f.tray.shown);
}

// What the window manager makes of the window's hints, not the hints themselves.
void TestCheckFrm::windowManagerOffersNoResizeOrMaximise()
{
    Fixture f(0);
    checkFrm *w = f.create();
    w->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QStringList actions;
    // Retries until the window manager has set the allowed-actions property; the assignment keeps
    // the last list read for the failure messages.
    QTRY_VERIFY(!(actions = XWindows::atoms(w->winId(), "_NET_WM_ALLOWED_ACTIONS")).isEmpty());
    QVERIFY2(actions.contains(QLatin1String("CLOSE")), qPrintable(actions.join(' ')));
    QVERIFY2(actions.contains(QLatin1String("MOVE")), qPrintable(actions.join(' ')));
    // None of the resize or maximise actions may be offered.
    for (const char *refused : {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
        QVERIFY2(!actions.contains(QLatin1String(refused)), qPrintable(actions.join(' ')));
}

// The window has no taskbar entry: minimised, nothing could find it again.
void TestCheckFrm::minimisedWindowComesBack()
{
    Fixture f(0);
    checkFrm *w = f.create();
    w->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!f.timer1()->isActive());
    const quint64 id = w->winId();
    QTRY_VERIFY(XWindows::inFront(id));

    // Minimised through X; the window must come back in front within 10 s with no help from the
    // test.
    XWindows::minimise(id);
    // Either Qt sees it minimised, or the window manager reports Iconic.
    QTRY_VERIFY(w->isMinimized() || XWindows::wmState(id) == QLatin1String("Iconic"));
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(id), 10000);
    QVERIFY(!w->isMinimized());

    // Shown again from hidden, it comes up in front as well.
    w->hide();
    // Withdrawn is the X window-manager state of a window that is no longer mapped.
    QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Withdrawn"));
    w->showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(id), 10000);
    // The time-out text survives hiding and showing again, and no exit is recorded.
    QCOMPARE(f.infoStatus()->text(), timedOut);
    QVERIFY(f.process.exits.isEmpty());
}

// A tray click during the check shows the console at once; the operator minimises it; the
// hand-over brings it back in front.
void TestCheckFrm::handOverBringsBackAMinimisedConsole()
{
    Fixture f(3);
    // The first echo reaches, so the first attempt hands over once its lookup is released.
    f.echo.statuses = {0};
    QSemaphore released;
    std::atomic<bool> held{false};
    f.resolver.whileResolving = [&](const QString &) {
        held = true;
        released.acquire();
    };
    const auto unblock = qScopeGuard([&released] { released.release(100); });
    checkFrm *w = f.create();
    w->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(held);

    // A left click on the tray loads the console through trayIcon while the lookup is still
    // blocked.
    f.tray.click(Qt::LeftButton);
    QCOMPARE(f.consoleLoads, 1);
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    const quint64 console = f.console.winId();
    QTRY_VERIFY(XWindows::inFront(console, {w->winId()}));
    XWindows::minimise(console);
    QTRY_COMPARE(XWindows::wmState(console), QStringLiteral("Iconic"));
    // Minimised, the console no longer counts as shown to the operator.
    QTRY_VERIFY(!f.console.isShownToOperator());

    released.release(100);
    QTRY_VERIFY(!f.timer1()->isActive());
    // The second call is the hand-over's; loadConsoleWindow loads the console only on the first.
    QCOMPARE(f.consoleLoads, 2);
    QVERIFY(!w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(console), 10000);
    QVERIFY(f.console.isShownToOperator());
}

// The console's slow set-up starts once the operator sees the check window, never before.
void TestCheckFrm::preparesTheConsoleOnceOnScreen()
{
    Fixture f(3);
    checkFrm *w = f.create();
    // For 300 ms the window is made but not shown, and prepareConsole must not run.
    QTest::qWait(300);
    QVERIFY(f.paintsWhenPrepared.isEmpty());
    w->showWindow();
    QTRY_COMPARE(f.paintsWhenPrepared.size(), 1);
    // At least one paint of the window had happened when it ran.
    QVERIFY(f.paintsWhenPrepared.first() > 0);

    w->hide();
    w->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
    // Hiding and showing again does not call prepareConsole a second time.
    QCOMPARE(f.paintsWhenPrepared.size(), 1);
}

// After a time-out the operator may check again without a restart: the red line keeps its
// words until they do, and a new round counts its attempts from the first.
void TestCheckFrm::retryAfterTimeOut()
{
    // Count 1, so two attempts, both timing out by default.
    Fixture f(1);
    checkFrm *w = f.create();
    auto *retry = w->findChild<QPushButton *>(QStringLiteral("cmdRetry"));
    auto *quit = w->findChild<QPushButton *>(QStringLiteral("cmdQuit"));
    QVERIFY(retry && quit);
    w->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(!retry->isVisible());
    // The quit button's position alone, compared later with the retry button both shown and
    // hidden.
    const QRect quitAlone = quit->geometry();

    QTRY_VERIFY_WITH_TIMEOUT(!f.timer1()->isActive(), 10000);
    const QString red = state(timedOut, "#ff0000", 5385);
    QCOMPARE(f.snapshot(), red);
    QVERIFY(retry->isVisible());
    QCOMPARE(retry->text(), QStringLiteral("重试(&R)"));
    QVERIFY(retry->hasFocus());
    // Side by side, neither over the other, both inside the window; 退出 where it was.
    QCOMPARE(quit->geometry(), quitAlone);
    QVERIFY(!retry->geometry().intersects(quit->geometry()));
    QVERIFY(w->rect().contains(retry->geometry()) && w->rect().contains(quit->geometry()));
    // For 300 ms after the time-out nothing changes, and no third lookup runs.
    QTest::qWait(300);
    QCOMPARE(f.snapshot(), red);
    QCOMPARE(f.resolver.names().size(), 2);

    // The new round's first attempt times out and its second connects, so the console loads once.
    f.echo.statuses = {EchoStatus::TimedOut, 0};
    f.during.clear();
    f.after.clear();
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(!retry->isVisible());
    QCOMPARE(quit->geometry(), quitAlone);
    QTRY_VERIFY_WITH_TIMEOUT(f.consoleLoads == 1, 10000);
    // Counting restarts from attempt 1 at mask 0, as in a first round.
    QCOMPARE(f.during,
             (QStringList{state(attempt(1), "#000000", 0), state(attempt(2), "#000000", 269.25)}));
    QCOMPARE(f.after, (QStringList{state(attempt(1) + unreachable, "#000000", 269.25),
                                   state(connected, "#000000", 5500)}));
    QVERIFY(f.process.exits.isEmpty());
}

// user and password are typed in; accept picks OK or Cancel; given is whether a login comes back.
// Empty fields with OK give none.
void TestCheckFrm::proxyLoginAskedInTheProgramsWords_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("given");

    // The password mixes non-ASCII text and angle brackets and must come back exactly as typed.
    QTest::newRow("given") << "kefu"
                           << "密码 <1>" << true << true;
    QTest::newRow("cancelled") << "kefu"
                               << "geheim" << false << false;
    QTest::newRow("nothing typed") << ""
                                   << "" << true << false;
}

void TestCheckFrm::proxyLoginAskedInTheProgramsWords()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accept);
    QFETCH(bool, given);

    QString shownText;
    QLineEdit::EchoMode passwordEcho = QLineEdit::Normal;
    // Guarded, so the test can see the field deleted once ask() returns.
    QPointer<QLineEdit> passwordField;
    // Queued before ask(), so it runs inside the dialog's own modal loop. It waits until the
    // dialog is the active modal widget, then reads it, fills it and closes it.
    QTimer::singleShot(0, this, [&] {
        ProxyLoginDialog *dialog = nullptr;
        QTRY_VERIFY(dialog = qobject_cast<ProxyLoginDialog *>(QApplication::activeModalWidget()));
        shownText = dialog->findChild<QLabel *>(QStringLiteral("proxyText"))->text();
        auto *userField = dialog->findChild<QLineEdit *>(QStringLiteral("proxyUser"));
        passwordField = dialog->findChild<QLineEdit *>(QStringLiteral("proxyPassword"));
        passwordEcho = passwordField->echoMode();
        // The user name is typed key by key; the password is set directly.
        QTest::keyClicks(userField, user);
        passwordField->setText(password);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    DialogProxyLogin ask;
    const auto login = ask.ask(QStringLiteral("<b>proxy.office</b>"));

    // The desktop's proxy name is shown as it is, never as markup.
    QVERIFY2(shownText.contains(QStringLiteral("代理服务器 <b>proxy.office</b> ")),
             qPrintable(shownText));
    QCOMPARE(passwordEcho, QLineEdit::Password);
    QCOMPARE(login.has_value(), given);
    if (given) {
        QCOMPARE(login->user, user);
        QCOMPARE(login->password, password);
    }
    // The dialog is gone with what was typed into it.
    QVERIFY(!passwordField);
}

// Builds a main that runs every private slot as a test, and the data-driven slots once per row.
QTEST_MAIN(TestCheckFrm)
#include "tst_checkfrm.moc"
