/*
 * Tests XSyncIdle against the real X server's idle counter: xdotool moves the pointer to make real
 * input, and a QSignalSpy records each idleChanged value. The tests check four things. Idle is
 * reported once, no sooner than the threshold after the last input. Input ends idle. Steady input
 * brings nothing new. A server already idle when watching starts reports idle at once. A further
 * test checks that watch fails when the display cannot be opened. Every test is skipped when
 * DISPLAY is unset.
 */
#include "away/x11/XSyncIdle.h"

#include "support/Xdotool.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
// The threshold handed to watch; waits for the idle report allow this plus 5000 ms.
constexpr int thresholdMs = 1500;

// Real input through XTEST, as a person's mouse makes it.
void moveMouse(int x)
{
    xdotool({QStringLiteral("mousemove"), QString::number(x), QStringLiteral("200")});
}

// Keeps only the first argument of each recorded emission, so a whole run of changes compares as
// one list such as {true, false}.
QList<bool> bools(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const QList<QVariant> &emitted : spy)
        out << emitted.constFirst().toBool();
    return out;
}
} // namespace

// The X server's own idle counter, on the rig's display.
class tst_AwayX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void idleAndBackByRealInput();
    void alreadyIdleWhenWatchingStarts();
    void noServerNoSource();
};

void tst_AwayX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the rig's X display");
}

void tst_AwayX11::idleAndBackByRealInput()
{
    XSyncIdle idle;
    QSignalSpy told(&idle, &IIdleSource::idleChanged);
    moveMouse(300);
    QElapsedTimer sinceInput;
    sinceInput.start();
    // The timer starts at the input, before watch, so an idle report sooner than the threshold
    // after that input is caught below, with 50 ms of slack.
    QVERIFY(idle.watch(thresholdMs));
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), QList<bool>{true}, thresholdMs + 5000);
    // Not before the server's counter got there.
    QVERIFY2(sinceInput.elapsed() >= thresholdMs - 50,
             qPrintable(QString::number(sinceInput.elapsed())));

    moveMouse(320);
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
    // Input goes on: nothing more until the next quiet spell.
    for (int x = 330; x < 340; ++x) {
        moveMouse(x);
        QTest::qWait(100);
    }
    QCOMPARE(bools(told), (QList<bool>{true, false}));
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), (QList<bool>{true, false, true}), thresholdMs + 5000);
    moveMouse(300);
    QTRY_COMPARE(bools(told), (QList<bool>{true, false, true, false}));
}

void tst_AwayX11::alreadyIdleWhenWatchingStarts()
{
    // No input for longer than the threshold, so the server counter is already past it before
    // watch is called.
    QTest::qWait(thresholdMs + 300);
    XSyncIdle idle;
    QSignalSpy told(&idle, &IIdleSource::idleChanged);
    QVERIFY(idle.watch(thresholdMs));
    QTRY_COMPARE(bools(told), QList<bool>{true});
    moveMouse(310);
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
}

void tst_AwayX11::noServerNoSource()
{
    // A display with no server on it: watch has to return false rather than report anything.
    XSyncIdle idle(QByteArrayLiteral(":4093"));
    QVERIFY(!idle.watch(thresholdMs));
}

QTEST_GUILESS_MAIN(tst_AwayX11)
#include "tst_awayx11.moc"
