/*
 * Tests the msg popup on a live X11 desktop, driving it through showPopup, clicks, close and
 * setHeld. Fixture builds a popup over its own AppSettings, counts console requests through the
 * callback, and adds handlers to the popup's child timers to record positions. Timer1 moves the
 * popup up into place and Timer2 takes it away. Timer3 runs for msgTime seconds and is not started
 * for zero or negative times. Window state is read back with xprop and xwininfo, and real clicks
 * are sent with xdotool. Drawing is checked on grabbed images.
 */
#include "page/PageText.h"
#include "popup/PopupText.h"
#include "popup/msg.h"
#include "settings/modQuorvane.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// The slide step at which the popup rests. A slide-in from step 0 takes exactly this many Timer1
// ticks.
constexpr int restStep = 66;
const QSize popupSize(200, 120);
// The label's geometry inside the popup, in window pixels.
const QRect infoBox(16, 32, 168, 74);

QRect screenRect()
{
    // Positions are worked out from this geometry, so they also hold for a screen whose top-left
    // corner is not at the origin.
    return QGuiApplication::primaryScreen()->geometry();
}

// Where the popup rests, in pixels: its right edge 200 twips (13.3 pixels) left of the
// screen's right edge, its bottom edge 150 twips (10 pixels) above the screen's bottom.
QPoint restPlace()
{
    const QRect screen = screenRect();
    // For a 1280x800 screen: x = round((19200 - 3000 - 200) / 15) = round(1066.67) = 1067, and y =
    // (12000 - 1950) / 15 = 670. Here 3000 twips is the 200-pixel width and 1950 is the 120-pixel
    // height plus 150. y uses integer division and x uses qRound.
    return screen.topLeft() + QPoint(qRound((screen.width() * 15 - 3000 - 200) / 15.0),
                                     (screen.height() * 15 - 1950) / 15);
}

QByteArray runTool(const char *tool, const QStringList &arguments)
{
    const QString path = QStandardPaths::findExecutable(QLatin1String(tool));
    // The test desktop provides these tools; without them the rig is broken.
    if (path.isEmpty())
        qFatal("%s (x11-utils) is missing", tool);
    QProcess process;
    process.start(path, arguments);
    // A timeout after 10 s, or a nonzero exit, gives empty output, so the callers' contains checks
    // then fail and print nothing.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

int xwininfoValue(const QByteArray &info, const char *field)
{
    const QRegularExpression pattern(QLatin1String(field) + QLatin1String(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(info));
    // INT_MIN when the field is absent, so a missing value cannot pass as 0. For example, "Width:
    // 200" yields 200.
    return match.hasMatch() ? match.captured(1).toInt() : INT_MIN;
}

// Counts the pixels of image inside box that are dark (text) and those in which red or
// blue outweighs green (coloured markup such as links or font colours; the picture and
// plain text are green, grey or black).
struct Ink
{
    int dark = 0;
    int coloured = 0;
};

Ink inkIn(const QImage &image, const QRect &box)
{
    Ink ink;
    // QRect's bottom() and right() are inclusive, so every pixel of the box is visited.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() < 128)
                ++ink.dark;
            // More than 24 units above green in red or in blue counts as coloured.
            if (c.red() > c.green() + 24 || c.blue() > c.green() + 24)
                ++ink.coloured;
        }
    }
    return ink;
}

struct Fixture
{
    Fixture(const QString &text, int msgTime)
    {
        settings.lastMessage = text;
        // msgTime is cast to qint16 before the popup reads it.
        settings.msgTime = qint16(msgTime);
        popup = std::make_unique<msg>(settings, [this] { ++consoleShown; });
        // Runs after the popup's own handler of each slide tick.
        QObject::connect(timer("Timer1"), &QTimer::timeout, popup.get(), [this] {
            // Records the place after each slide-in tick. At the first tick after Timer1 has
            // stopped, restTimer starts, and that marks the moment of rest.
            inPlaces.append(popup->pos());
            if (!timer("Timer1")->isActive() && !restTimer.isValid())
                restTimer.start();
        });
        QObject::connect(timer("Timer2"), &QTimer::timeout, popup.get(), [this] {
            // Only places while still loaded are kept, so the tick that unloads the popup adds
            // nothing.
            if (popup->isLoaded())
                outPlaces.append(popup->pos());
        });
    }

    QTimer *timer(const char *name) const
    {
        // Null when the popup has no child timer of that name; pictureAndLayout checks all three
        // exist.
        return popup->findChild<QTimer *>(QLatin1String(name));
    }
    QLabel *info() const { return popup->findChild<QLabel *>(QStringLiteral("info")); }

    bool resting() const
    {
        // At rest means loaded, at restStep, and neither slide timer running. Timer3 may still be
        // counting down.
        return popup->isLoaded() && popup->slideStep() == restStep &&
               !timer("Timer1")->isActive() && !timer("Timer2")->isActive();
    }

    void clickInfo()
    {
        // A synthetic click at the label's centre, in window coordinates.
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, infoBox.center());
    }

    // The tests edit these between shows, and the next showPopup takes up the new text. It is
    // declared before popup, so it is built first and destroyed last.
    AppSettings settings;
    int consoleShown = 0;
    QList<QPoint> inPlaces;
    QList<QPoint> outPlaces;
    QElapsedTimer restTimer;
    std::unique_ptr<msg> popup;
};

} // namespace

class TestMsg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureAndLayout();
    void windowAsTheWindowManagerHasIt();
    void staysUntilClicked_data();
    void staysUntilClicked();
    void dwellEndsWithTheSlideOut();
    void showWhileLoadedTakesTheNewTextKeepsTheSlide();
    void showWhileSlidingOutComesBack();
    void heldPopupStaysUntilLetGo();
    void callTellsReadersTheWayToTheConsole_data();
    void callTellsReadersTheWayToTheConsole();
    void cutTextEndsInEllipsis_data();
    void cutTextEndsInEllipsis();
    void clicks_data();
    void clicks();
    void realClicks_data();
    void realClicks();
    void turnsAroundDuringTheSlideIn_data();
    void turnsAroundDuringTheSlideIn();
    void closeRequestSlidesOut();
    void plainText_data();
    void plainText();
    void formatControlsAreNotShown();
    void longWordWrapsWithinTheBox();
    void hugeTextShowsOnlyWhatFits();
};

void TestMsg::initTestCase()
{
    // The tests read X window properties and drive the X pointer, so only the xcb platform will
    // do.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(QGuiApplication::primaryScreen());
}

void TestMsg::pictureAndLayout()
{
    // msgTime 5 gives the 5000 ms Timer3 interval checked below.
    Fixture f(QString(), 5);
    msg *w = f.popup.get();
    QCOMPARE(w->windowTitle(), QStringLiteral("Quorvane"));
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags & Qt::FramelessWindowHint);
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QCOMPARE(w->size(), popupSize);
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(!w->isLoaded());
    QVERIFY(!w->isVisible());
    QCOMPARE(w->slideStep(), 0);

    QCOMPARE(f.info()->geometry(), infoBox);
    QCOMPARE(f.info()->textFormat(), Qt::PlainText);
    QVERIFY(f.info()->wordWrap());
    QVERIFY(!f.info()->autoFillBackground());
    // All three timers exist and none runs before the first show.
    for (const char *name : {"Timer1", "Timer2", "Timer3"})
        QVERIFY2(f.timer(name) && !f.timer(name)->isActive(), name);
    QCOMPARE(f.timer("Timer1")->interval(), 15);
    QCOMPARE(f.timer("Timer2")->interval(), 15);

    w->showPopup();
    QVERIFY(w->isLoaded());
    QVERIFY(w->isVisible());
    QVERIFY(f.timer("Timer1")->isActive());
    QVERIFY(!f.timer("Timer2")->isActive());
    QVERIFY(f.timer("Timer3")->isActive());
    QCOMPARE(f.timer("Timer3")->interval(), 5000);
    // Shown above the top edge of the screen until the first slide tick.
    QCOMPARE(w->pos(), screenRect().topLeft() + QPoint(-100, -200));
    QCOMPARE(f.info()->text(), QString());

    // The picture: a light-green frame, a bright-green header with a white heading at its
    // left, a pale-green body.
    const QImage picture = w->grab().toImage();
    QCOMPARE(picture.size(), popupSize * picture.devicePixelRatio());
    // Sample points: the frame at the left edge, the header band at (150, 12) and the body near
    // the bottom at (100, 115).
    const QColor frame = picture.pixelColor(0, 60);
    QVERIFY2(frame.green() > 180 && frame.green() > frame.red() + 30 &&
                 frame.green() > frame.blue() + 30,
             qPrintable(frame.name()));
    const QColor header = picture.pixelColor(150, 12);
    QVERIFY2(header.green() > 150 && header.red() < 100 && header.blue() < 100,
             qPrintable(header.name()));
    const QColor body = picture.pixelColor(100, 115);
    QVERIFY2(body.lightness() > 220 && body.green() > body.red() && body.green() > body.blue(),
             qPrintable(body.name()));
    int headingLeft = 0;
    int headingRight = 0;
    // Counts white pixels across the header band, rows 2 to 22. More than 40 in the left half and
    // none in the right half put the heading at the left.
    for (int y = 2; y < 23; ++y) {
        for (int x = 2; x < 198; ++x) {
            if (picture.pixelColor(x, y).lightness() > 200)
                ++(x < 100 ? headingLeft : headingRight);
        }
    }
    QVERIFY2(headingLeft > 40, qPrintable(QString::number(headingLeft)));
    QCOMPARE(headingRight, 0);
}

void TestMsg::windowAsTheWindowManagerHasIt()
{
    Fixture f(QStringLiteral("访客留言"), 0);
    msg *w = f.popup.get();
    // A second round checks that a show after a full slide-out gives the same window state again.
    for (int round = 1; round <= 2; ++round) {
        w->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
        // QTRY_COMPARE retries until the geometry the window manager reports matches the resting
        // place.
        QTRY_COMPARE(w->frameGeometry(), QRect(restPlace(), popupSize));

        const QString id = QString::number(w->winId());
        const QByteArray props =
            runTool("xprop", {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE"),
                              QStringLiteral("_NET_FRAME_EXTENTS")});
        QVERIFY2(props.contains("_NET_WM_STATE_ABOVE"), props.constData());
        QVERIFY2(props.contains("_NET_WM_STATE_SKIP_TASKBAR"), props.constData());
        // Zero frame extents mean the window manager adds no decoration.
        QVERIFY2(props.contains("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), props.constData());
        // It does not ask for the keyboard, so it never takes it from the operator's typing.
        const QByteArray hints =
            runTool("xprop", {QStringLiteral("-id"), id, QStringLiteral("WM_HINTS")});
        QVERIFY2(hints.contains("accepts input or input focus: False"), hints.constData());

        const QByteArray info = runTool("xwininfo", {QStringLiteral("-id"), id});
        QCOMPARE(xwininfoValue(info, "Absolute upper-left X"), restPlace().x());
        QCOMPARE(xwininfoValue(info, "Absolute upper-left Y"), restPlace().y());
        QCOMPARE(xwininfoValue(info, "Width"), popupSize.width());
        QCOMPARE(xwininfoValue(info, "Height"), popupSize.height());
        QVERIFY2(info.contains("IsViewable"), info.constData());
        // The worked example from restPlace, checked only on a 1280x800 screen.
        if (screenRect().size() == QSize(1280, 800))
            QCOMPARE(restPlace(), QPoint(1067, 670));

        f.clickInfo();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 5000);
        QVERIFY(!w->isVisible());
        const QByteArray gone = runTool("xwininfo", {QStringLiteral("-id"), id});
        // Once unloaded, the window is unmapped, not just moved off screen.
        QVERIFY2(gone.contains("IsUnMapped"), gone.constData());
    }
}

void TestMsg::staysUntilClicked_data()
{
    QTest::addColumn<int>("msgTime");
    // Both zero and a negative msgTime mean no dwell: Timer3 is never started.
    QTest::newRow("0") << 0;
    QTest::newRow("-3") << -3;
}

void TestMsg::staysUntilClicked()
{
    QFETCH(int, msgTime);
    Fixture f(QStringLiteral("请稍等"), msgTime);
    msg *w = f.popup.get();
    w->showPopup();
    QVERIFY(!f.timer("Timer3")->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    // Exactly restStep recorded ticks, because a first show starts from step 0.
    QCOMPARE(f.inPlaces.size(), restStep);
    QCOMPARE(w->pos(), restPlace());

    // Watch it rest for a while: nothing runs and nothing moves.
    QTest::qWait(2500);
    QVERIFY(f.resting());
    QVERIFY(!f.timer("Timer3")->isActive());
    QCOMPARE(w->pos(), restPlace());
    QVERIFY(w->isVisible());
    QCOMPARE(f.consoleShown, 0);

    f.clickInfo();
    // One click on the label asks for the console once, then starts the slide-out, which ends
    // unloaded at step -2.
    QCOMPARE(f.consoleShown, 1);
    QVERIFY(f.timer("Timer2")->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 5000);
    QVERIFY(!w->isVisible());
    QCOMPARE(w->slideStep(), -2);
}

void TestMsg::dwellEndsWithTheSlideOut()
{
    Fixture f(QStringLiteral("五秒后离开"), 2);
    msg *w = f.popup.get();
    QElapsedTimer clock;
    qint64 dwellEndedAfterRest = -1;
    qint64 closedAfterRest = -1;
    // The time from rest to Timer3's timeout, which is the measured length of the dwell.
    QObject::connect(f.timer("Timer3"), &QTimer::timeout, w, [&] {
        if (f.restTimer.isValid())
            dwellEndedAfterRest = f.restTimer.elapsed();
    });
    // The first Timer2 tick after which the popup is unloaded marks the close.
    QObject::connect(f.timer("Timer2"), &QTimer::timeout, w, [&] {
        if (!w->isLoaded())
            closedAfterRest = f.restTimer.elapsed();
    });
    clock.start();
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    const qint64 slideIn = clock.elapsed();
    QCOMPARE(w->pos(), restPlace());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);

    QVERIFY(!w->isVisible());
    QCOMPARE(w->slideStep(), -2);
    QCOMPARE(f.consoleShown, 0);
    // The dwell counts from the end of the slide-in.
    QVERIFY2(dwellEndedAfterRest >= 1500, qPrintable(QString::number(dwellEndedAfterRest)));
    // Lifted once, then down past the bottom of the screen.
    QCOMPARE(f.outPlaces.size(), 68);
    QCOMPARE(f.outPlaces.first(), restPlace() - QPoint(0, 2));
    QCOMPARE(f.outPlaces.last().y(), screenRect().bottom() + 1 + 2);
    for (qsizetype i = 2; i < f.outPlaces.size(); ++i)
        QCOMPARE(f.outPlaces.at(i).y(), f.outPlaces.at(i - 1).y() + 2);
    qInfo("slide-in %lld ms, dwell ended %lld ms after the rest, closed %lld ms after the rest",
          slideIn, dwellEndedAfterRest, closedAfterRest);
}

void TestMsg::showWhileLoadedTakesTheNewTextKeepsTheSlide()
{
    Fixture f(QStringLiteral("第一条留言"), 3);
    msg *w = f.popup.get();
    w->showPopup();
    // Waits until the slide-in is at least 20 steps along.
    QTRY_VERIFY(w->slideStep() >= 20);

    const int remaining = f.timer("Timer3")->remainingTime();
    const int step = w->slideStep();
    f.settings.lastMessage = QStringLiteral("第二条留言");
    f.settings.msgTime = 0;
    // A second show during the slide-in takes the new text at once and keeps sliding from where it
    // was. Its msgTime of 0 does not replace the running dwell: the interval stays 3000 and the
    // time left does not grow.
    w->showPopup();
    QCOMPARE(f.info()->text(), QStringLiteral("第二条留言"));
    QVERIFY(f.timer("Timer1")->isActive());
    QVERIFY(w->slideStep() >= step);
    QCOMPARE(f.timer("Timer3")->interval(), 3000);
    QVERIFY(f.timer("Timer3")->isActive());
    QVERIFY(f.timer("Timer3")->remainingTime() <= remaining);

    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    // The second show added no ticks, so the slide-in still took restStep ticks.
    QCOMPARE(f.inPlaces.size(), restStep);
    QTRY_VERIFY(f.timer("Timer3")->remainingTime() < 2500);
    const int restRemaining = f.timer("Timer3")->remainingTime();
    f.settings.lastMessage = QStringLiteral("第三条留言");
    // A show while at rest changes the text only. It does not move the popup, restart the slide or
    // lengthen the dwell.
    w->showPopup();
    QCOMPARE(f.info()->text(), QStringLiteral("第三条留言"));
    QVERIFY(f.timer("Timer3")->remainingTime() <= restRemaining);
    QVERIFY(!f.timer("Timer1")->isActive());
    QCOMPARE(w->pos(), restPlace());

    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);
    QCOMPARE(w->slideStep(), -2);

    // The next show loads afresh from the settings and starts two steps below the screen.
    f.inPlaces.clear();
    f.settings.lastMessage = QStringLiteral("第四条留言");
    w->showPopup();
    QCOMPARE(f.info()->text(), QStringLiteral("第四条留言"));
    QVERIFY(!f.timer("Timer3")->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    // 68 ticks from step -2. Each tick raises the popup 2 px, so the first three recorded tops are
    // 4, 2 and 0 px below the screen.
    QCOMPARE(f.inPlaces.size(), 68);
    const int bottom = screenRect().bottom() + 1;
    QCOMPARE(f.inPlaces.at(0).y(), bottom + 4);
    QCOMPARE(f.inPlaces.at(1).y(), bottom + 2);
    QCOMPARE(f.inPlaces.at(2).y(), bottom);
    QTRY_COMPARE(w->pos(), restPlace());
}

// An alert while the popup slides away is not lost with it: the popup leaves, then comes up
// again with the newest text.
void TestMsg::showWhileSlidingOutComesBack()
{
    Fixture f(QStringLiteral("第一条留言"), 2);
    msg *w = f.popup.get();
    w->showPopup();
    // Waits for the 2 s dwell to start the slide-out, then for the step to fall below 50.
    QTRY_VERIFY_WITH_TIMEOUT(f.timer("Timer2")->isActive(), 6000);
    QTRY_VERIFY(w->slideStep() < 50);
    f.settings.lastMessage = QStringLiteral("第二条留言");
    w->showPopup();
    QCOMPARE(f.info()->text(), QStringLiteral("第二条留言"));
    // The slide-out goes on after the show. The popup comes back only once it has left.
    QVERIFY(f.timer("Timer2")->isActive());

    f.inPlaces.clear();
    // Timer1 running again means a new slide-in has begun. Places from the earlier slide-in were
    // cleared so they do not mix in.
    QTRY_VERIFY_WITH_TIMEOUT(f.timer("Timer1")->isActive(), 5000);
    QVERIFY(w->isLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    // Shown anew, the popup learns its place from the window manager's answers, which may
    // lag a step behind its last move.
    QTRY_COMPARE(w->pos(), restPlace());
    QCOMPARE(f.info()->text(), QStringLiteral("第二条留言"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);
    // Once only.
    QTest::qWait(300);
    QVERIFY(!w->isLoaded());
}

// A call's popup stays at rest while the call rings, past its time, and leaves once let go.
void TestMsg::heldPopupStaysUntilLetGo()
{
    Fixture f(QStringLiteral("访客 1 正在呼叫您"), 2);
    msg *w = f.popup.get();
    w->setHeld(true);
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    // Timer3 runs out while the popup is held, yet the popup stays at rest.
    QTRY_VERIFY_WITH_TIMEOUT(!f.timer("Timer3")->isActive(), 5000);
    QTest::qWait(500);
    QVERIFY(f.resting());
    w->setHeld(false);
    // Let go after its time has passed, the popup starts to slide out at once.
    QVERIFY(f.timer("Timer2")->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);

    // Let go before its time is up, it keeps its time.
    w->setHeld(true);
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    w->setHeld(false);
    // Let go while Timer3 still runs, it keeps resting until the dwell ends.
    QVERIFY(f.resting());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);
}

// The popup takes no focus, so a reader hears from a call how to reach the console: as the
// text's name, which Orca reads for the notification's label; the text shown is untouched.
void TestMsg::callTellsReadersTheWayToTheConsole_data()
{
    QTest::addColumn<bool>("heldFirst");
    QTest::newRow("held, then shown") << true;
    QTest::newRow("shown, then held") << false;
}
void TestMsg::callTellsReadersTheWayToTheConsole()
{
    // Held before or after the show, the label's accessible name gets a space and
    // msg::wayToConsole() appended. Let go, the name is the plain text again.
    QFETCH(bool, heldFirst);
    Fixture f(QStringLiteral("访客 1 正在呼叫您"), 2);
    msg *w = f.popup.get();
    auto *info = w->findChild<QLabel *>(QStringLiteral("info"));
    QVERIFY(info);
    if (heldFirst)
        w->setHeld(true);
    w->showPopup();
    if (!heldFirst)
        w->setHeld(true);
    QAccessibleInterface *text = QAccessible::queryAccessibleInterface(info);
    QCOMPARE(text->text(QAccessible::Name),
             QStringLiteral("访客 1 正在呼叫您 ") + msg::wayToConsole());
    QCOMPARE(w->shownText(), QStringLiteral("访客 1 正在呼叫您"));
    w->setHeld(false);
    QCOMPARE(text->text(QAccessible::Name), QStringLiteral("访客 1 正在呼叫您"));
}

void TestMsg::clicks_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("consoleShown");

    // The test points: the header, below the label (y 113 is past the label's bottom at 105),
    // beside it (x 8 is left of 16), and the label's bottom-right corner at (182, 104), inside the
    // label where no text is drawn.
    const QPoint header(150, 12);
    const QPoint belowLabel(100, 113);
    const QPoint besideLabel(8, 60);
    const QPoint onLabel = infoBox.center();
    const QPoint labelCorner = infoBox.bottomRight() - QPoint(1, 1);
    const int left = Qt::LeftButton;
    // A single left click asks for the console only on the label, while a double left click does
    // so anywhere. The right button never does.
    QTest::newRow("click on the header: nothing") << header << false << left << 0;
    QTest::newRow("click below the label: nothing") << belowLabel << false << left << 0;
    QTest::newRow("click beside the label: nothing") << besideLabel << false << left << 0;
    QTest::newRow("double click on the header") << header << true << left << 1;
    QTest::newRow("double click below the label") << belowLabel << true << left << 1;
    QTest::newRow("double click beside the label") << besideLabel << true << left << 1;
    QTest::newRow("click on the label") << onLabel << false << left << 1;
    QTest::newRow("click on the label's empty corner") << labelCorner << false << left << 1;
    // Its click starts the slide-out; the double click shows the console again.
    QTest::newRow("double click on the label") << onLabel << true << left << 2;
    QTest::newRow("right click on the label: nothing")
        << onLabel << false << int(Qt::RightButton) << 0;
    QTest::newRow("right double click on the header: nothing")
        << header << true << int(Qt::RightButton) << 0;
}

void TestMsg::clicks()
{
    QFETCH(QPoint, at);
    QFETCH(bool, doubleClick);
    QFETCH(int, button);
    QFETCH(int, consoleShown);

    Fixture f(QStringLiteral("短"), 0);
    msg *w = f.popup.get();
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);

    if (doubleClick)
        QTest::mouseDClick(w->windowHandle(), Qt::MouseButton(button), {}, at);
    else
        QTest::mouseClick(w->windowHandle(), Qt::MouseButton(button), {}, at);
    // Delivers any events the click queued before the count is read.
    QCoreApplication::processEvents();
    QCOMPARE(f.consoleShown, consoleShown);

    if (consoleShown == 0) {
        // A click with no effect leaves the popup resting in its place.
        QVERIFY(f.resting());
        QCOMPARE(w->pos(), restPlace());
        return;
    }
    QVERIFY(f.timer("Timer2")->isActive());
    // The count is checked again after the slide-out, so a request made while leaving would show
    // up here.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 5000);
    QCOMPARE(f.consoleShown, consoleShown);
    QCOMPARE(w->slideStep(), -2);
}

void TestMsg::realClicks_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("slidesOut");

    QTest::newRow("click on the label") << infoBox.center() << 1 << true;
    QTest::newRow("double click on the header") << QPoint(150, 12) << 2 << true;
    QTest::newRow("click on the header: nothing") << QPoint(150, 12) << 1 << false;
}

// Pointer input from the X server, as the operator's mouse gives it.
void TestMsg::realClicks()
{
    QFETCH(QPoint, at);
    QFETCH(int, clicks);
    QFETCH(bool, slidesOut);

    Fixture f(QStringLiteral("点我"), 0);
    msg *w = f.popup.get();
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
    QTRY_COMPARE(w->frameGeometry().topLeft(), restPlace());

    // xdotool moves the pointer in screen coordinates: the rest place plus the point in the
    // window.
    const QPoint global = restPlace() + at;
    // Button 1, repeated clicks times, 80 ms apart, sent through the X server.
    runTool("xdotool",
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    if (slidesOut) {
        QTRY_VERIFY(f.consoleShown >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 5000);
        QCOMPARE(w->slideStep(), -2);
        return;
    }
    // Give the clicks time to arrive, then see that they changed nothing.
    QTest::qWait(500);
    QCOMPARE(f.consoleShown, 0);
    QVERIFY(f.resting());
}

void TestMsg::turnsAroundDuringTheSlideIn_data()
{
    QTest::addColumn<bool>("byClick");
    QTest::newRow("click") << true;
    QTest::newRow("dwell") << false;
}

void TestMsg::turnsAroundDuringTheSlideIn()
{
    QFETCH(bool, byClick);
    // msgTime 1 is for the dwell row. With Timer1 slowed to 50 ms there, 66 ticks need about 3.3
    // s, so the 1 s dwell ends in mid-slide.
    Fixture f(QStringLiteral("半路"), byClick ? 0 : 1);
    msg *w = f.popup.get();
    w->showPopup();
    if (byClick) {
        QTRY_VERIFY(w->slideStep() >= 30);
        QVERIFY(f.timer("Timer1")->isActive());
        f.clickInfo();
        QCOMPARE(f.consoleShown, 1);
        QVERIFY(!f.timer("Timer1")->isActive());
        QVERIFY(f.timer("Timer2")->isActive());
    } else {
        // A slide-in slower than the one-second dwell.
        f.timer("Timer1")->setInterval(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 10000);

    QVERIFY(!w->isVisible());
    QCOMPARE(w->slideStep(), -2);
    QCOMPARE(f.consoleShown, byClick ? 1 : 0);
    // It turned before arriving: fewer than restStep ticks, and never at the rest place.
    QVERIFY(f.inPlaces.size() < restStep);
    QVERIFY(!f.inPlaces.contains(restPlace()));
    // Once turned, it only goes down (after the single lift of the first step).
    QVERIFY(f.outPlaces.size() >= 3);
    // The first place on the way out is 2 px above the last place on the way in. Every later place
    // is 2 px lower than the one before.
    QCOMPARE(f.outPlaces.first().y(), f.inPlaces.last().y() - 2);
    for (qsizetype i = 1; i < f.outPlaces.size(); ++i)
        QCOMPARE(f.outPlaces.at(i).y(), f.outPlaces.at(i - 1).y() + 2);
    QVERIFY(f.outPlaces.last().y() > screenRect().bottom());
}

void TestMsg::closeRequestSlidesOut()
{
    Fixture f(QStringLiteral("关闭"), 0);
    msg *w = f.popup.get();
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);

    // close() is refused and returns false. The popup stays visible and starts the slide-out
    // instead.
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(f.timer("Timer2")->isActive());
    QCOMPARE(f.consoleShown, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isLoaded(), 5000);
    QCOMPARE(w->slideStep(), -2);

    // After a slide-out begun by a close request, a show loads the popup again as usual.
    w->showPopup();
    QVERIFY(w->isLoaded());
    QVERIFY(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);
}

void TestMsg::plainText_data()
{
    QTest::addColumn<QString>("text");

    // The rows hold tags that draw nothing, colour markup, a link with entities and bare
    // ampersands, and a rule between lines. All of them must be shown as literal text.
    QTest::newRow("tags that draw nothing as markup")
        << QStringLiteral("<b></b><i></i><br><p></p>");
    QTest::newRow("coloured markup")
        << QStringLiteral("<font color=\"#ff0000\">红色</font><span style=\"color:blue\">蓝色"
                          "</span>");
    QTest::newRow("link, entities, ampersands")
        << QStringLiteral("<a href=\"http://example.com\">链接</a> &lt;b&gt; &amp; A&B &&C");
    QTest::newRow("lines") << QStringLiteral("第一行\n<hr>\n第三行");
}

void TestMsg::plainText()
{
    QFETCH(QString, text);
    Fixture f(text, 0);
    msg *w = f.popup.get();
    w->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(f.resting(), 5000);

    QCOMPARE(f.info()->text(), text);
    QCOMPARE(f.info()->textFormat(), Qt::PlainText);
    QCOMPARE(f.info()->geometry(), infoBox);
    const QImage shown = w->grab().toImage();
    const Ink ink = inkIn(shown, infoBox);
    // Every character of the markup is drawn as it stands, in one plain colour.
    QVERIFY2(ink.dark > 50, qPrintable(QString::number(ink.dark)));
    QCOMPARE(ink.coloured, 0);

    // Nothing outside the label's box changed: the label draws inside it only.
    Fixture empty(QString(), 0);
    empty.popup->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(empty.resting(), 5000);
    QImage blank = empty.popup->grab().toImage();
    QImage masked = shown;
    // Both images have the label's box blacked out, so every pixel outside it must match the empty
    // popup.
    QPainter(&blank).fillRect(infoBox, Qt::black);
    QPainter(&masked).fillRect(infoBox, Qt::black);
    QCOMPARE(masked, blank);
}

// A right-to-left override in a visitor's text would turn the popup's text round.
void TestMsg::formatControlsAreNotShown()
{
    // U+202E (right-to-left override), U+2066 and U+2069 (isolate controls) and U+200B (zero-width
    // space) are dropped from the label. The CJK text and comma remain.
    Fixture f(QStringLiteral("\u202E你好\u2066，\u2069访客\u200B"), 0);
    f.popup->showPopup();
    QCOMPARE(f.info()->text(), QStringLiteral("你好，访客"));
    // What the page said is kept as it was for the change test.
    QCOMPARE(f.settings.lastMessage, QStringLiteral("\u202E你好\u2066，\u2069访客\u200B"));
}

void TestMsg::longWordWrapsWithinTheBox()
{
    // No break opportunity in 92 characters, some 600 pixels wide.
    const QString address =
        QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ").repeated(2);
    Fixture f(address, 0);
    f.popup->showPopup();
    const QImage shown = f.popup->grab().toImage();
    // The top half, the bottom half, and a 2-pixel strip at the label's right edge.
    const QRect top = infoBox.adjusted(0, 0, 0, -infoBox.height() / 2);
    const QRect bottom = infoBox.adjusted(0, infoBox.height() / 2, 0, 0);
    const QRect rightEdge(infoBox.right() - 1, infoBox.top(), 2, infoBox.height());
    QVERIFY(inkIn(shown, top).dark > 20);
    // Broken inside the word rather than cut off at the right edge.
    QVERIFY(inkIn(shown, bottom).dark > 20);
    // No dark pixels at the right edge, so the word does not run out of the box.
    QCOMPARE(inkIn(shown, rightEdge).dark, 0);
}

void TestMsg::hugeTextShowsOnlyWhatFits()
{
    QString unit = QStringLiteral("<b>访客</b>说:长长的留言 ");
    QString huge;
    huge.reserve(2'000'000);
    // Repeats the marked-up unit until the text has at least 2000000 characters.
    while (huge.size() < 2'000'000)
        huge += unit;

    // Shows the text in a fresh fixture and grabs the picture, timing both. It returns a null
    // image if the label or popup changed size. It also returns a null image if a text over 100000
    // characters reached the label whole, so the label must be given less than that.
    const auto shown = [](const QString &text, qint64 *elapsed) {
        Fixture f(text, 0);
        QElapsedTimer clock;
        clock.start();
        f.popup->showPopup();
        QImage image = f.popup->grab().toImage();
        if (elapsed)
            *elapsed = clock.elapsed();
        if (f.info()->geometry() != infoBox || f.popup->size() != popupSize)
            return QImage();
        if (f.info()->text().size() >= text.size() && text.size() > 100'000)
            return QImage();
        return image;
    };

    qint64 hugeMs = 0;
    const QImage hugeImage = shown(huge, &hugeMs);
    QVERIFY(!hugeImage.isNull());
    // The box is full long before 300 characters: what shows is the start of the text.
    const QImage start300 = shown(huge.left(300), nullptr);
    const QImage start600 = shown(huge.left(600), nullptr);
    // The first 300 and the first 600 characters draw the same picture, and so does the whole
    // text.
    QCOMPARE(start300, start600);
    QCOMPARE(hugeImage, start600);
    // Ink in the label's bottom 14 px: the text fills the box down to its bottom.
    QVERIFY(inkIn(hugeImage, infoBox.adjusted(0, infoBox.height() - 14, 0, 0)).dark > 20);

    // A single word far wider than the box, and one more of lines that cannot fit.
    const QString longWord = QString(100'000, QLatin1Char('W'));
    // A single 100000-character word, then 500000 one-character lines, must both be shown without
    // changing the layout.
    QVERIFY(!shown(longWord, nullptr).isNull());
    const QString manyLines = QStringLiteral("行\n").repeated(500'000);
    QVERIFY(!shown(manyLines, nullptr).isNull());
    qInfo("a %lld-character message was shown and drawn in %lld ms", qint64(huge.size()), hugeMs);
}

void TestMsg::cutTextEndsInEllipsis_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    const QString ellipsisChar(QChar(0x2026));
    // Rows marked cut must end in an ellipsis. The others must show their text whole, and a row
    // whose own text ends in an ellipsis counts as not cut.
    QTest::newRow("short") << QStringLiteral("你好") << false;
    QTest::newRow("long, one paragraph") << QStringLiteral("访客留言很长。").repeated(40) << true;
    QTest::newRow("long word") << QString(400, QLatin1Char('W')) << true;
    QTest::newRow("more lines than fit")
        << QStringLiteral("一\n二\n三\n四\n五\n六\n七\n八") << true;
    QTest::newRow("lines that fit") << QStringLiteral("一\n二") << false;
    QTest::newRow("CR LF lines") << QStringLiteral("一\r\n二\r\n三\r\n四\r\n五\r\n六\r\n七")
                                 << true;
    QTest::newRow("ends in an ellipsis of its own")
        << QStringLiteral("稍等") + ellipsisChar << false;
}

void TestMsg::cutTextEndsInEllipsis()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);
    Fixture f(text, 0);
    f.popup->showPopup();
    const QLabel *label = f.info();
    // The lines that PopupText would draw for the label's text in the label's font and content
    // size.
    const QStringList lines =
        PopupText::shownLines(label->text(), label->font(), label->contentsRect().size());
    const QFontMetricsF metrics(label->font());
    QVERIFY(!lines.isEmpty());
    // Together the lines fit the label's height, and each line fits its width with 0.5 px of slack
    // and has no CR or LF.
    QVERIFY(lines.size() * metrics.lineSpacing() <= label->contentsRect().height());
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')),
                 qPrintable(line));
        QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width() + 0.5,
                 qPrintable(line));
    }
    if (cut)
        QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.join(QLatin1Char('|'))));
    else
        QCOMPARE(lines.join(QString()), QString(text).remove(QLatin1Char('\n')));
    // A reader is given the whole text, not what fits.
    QCOMPARE(label->text(), PageText::shown(text));
}

QTEST_MAIN(TestMsg)
#include "tst_msg.moc"
