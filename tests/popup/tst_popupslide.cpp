/*
 * Checks PopupSlide in the twips of two screen sizes by driving it tick by tick: load, slide in,
 * turn out and slide out to closed. The helper run takes one popup through that whole course and
 * records depths and tick counts. The course rows compare those records for a first or later
 * popup, and for one that rests or is turned early. Other tests check that calls out of phase
 * neither move the popup nor report success, and that dwellMilliseconds maps a 16-bit time to
 * milliseconds.
 */
#include "popup/PopupSlide.h"

#include <QtTest>

namespace {

// Twips of a 1280 x 800 and a 1920 x 1080 pixel screen at 15 twips per pixel.
const QSize screen1280(19200, 12000);
const QSize screen1920(28800, 16200);
const QPoint shownAt(-1500, -3000);
constexpr int popupWidth = 3000;
// Upper bound on ticks in each phase, so a slide that never ends stops the loop instead of hanging
// the test.
constexpr int tickLimit = 1000;

// One popup from load to close. Heights are given as depth: how far the top edge is above
// the bottom of the screen (negative below it).
struct Course
{
    int inTicks = 0;
    // Depth after each of the first three slide-in ticks.
    QList<int> firstDepths;
    // Top-left at the moment turnOut is called, whether the popup rested or not.
    QPoint turnedAt;
    int firstOutDepth = 0;
    int outTicks = 0;
    // Depth just before the slide-out tick that reported the close.
    int lastDepth = 0;
    // slideStep() read after the close.
    int endStep = 0;
};

// Runs one popup on slide; turnAfter > 0 turns it around after that many slide-in ticks,
// 0 lets it rest first.
Course run(PopupSlide &slide, QSize screen, int turnAfter)
{
    Course course;
    slide.load(shownAt, popupWidth);
    bool rested = false;
    // Stops at the first of three limits: tickLimit, a tick that reports the rest, or turnAfter
    // ticks when turnAfter is positive.
    while (course.inTicks < tickLimit && !rested &&
           (turnAfter == 0 || course.inTicks < turnAfter)) {
        rested = slide.slideInTick(screen);
        ++course.inTicks;
        if (course.firstDepths.size() < 3)
            course.firstDepths.append(screen.height() - slide.topLeft().y());
    }
    // Checked only after a tick reported the rest; a run cut short by turnAfter never gets here.
    if (rested && slide.phase() != PopupSlide::Phase::Resting)
        qWarning("the slide-in ended without a rest");
    course.turnedAt = slide.topLeft();
    if (!slide.turnOut())
        qWarning("the popup did not turn");
    // Depth is read before each tick, so the tick that reports the close records the last place
    // shown, not wherever the close leaves topLeft.
    while (course.outTicks < tickLimit) {
        ++course.outTicks;
        const QPoint before = slide.topLeft();
        if (slide.slideOutTick(screen)) {
            course.lastDepth = screen.height() - before.y();
            break;
        }
        if (course.outTicks == 1)
            course.firstOutDepth = screen.height() - slide.topLeft().y();
    }
    // A closed popup reads -2 here in every row.
    course.endStep = slide.slideStep();
    return course;
}

} // namespace

class TestPopupSlide : public QObject
{
    Q_OBJECT

private slots:
    void course_data();
    void course();
    void onlyTheRunningSlideMoves();
    void dwell_data();
    void dwell();
};

void TestPopupSlide::course_data()
{
    QTest::addColumn<int>("earlierPopups");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("turnAfter");
    QTest::addColumn<int>("inTicks");
    QTest::addColumn<QList<int>>("firstDepths");
    QTest::addColumn<QPoint>("turnedAt");
    QTest::addColumn<int>("firstOutDepth");
    QTest::addColumn<int>("outTicks");
    QTest::addColumn<int>("endStep");

    // Rest: right edge 200 twips left of the screen's, bottom edge 150 above its bottom.
    const QPoint rest1280(19200 - 3000 - 200, 12000 - 1950);
    const QPoint rest1920(28800 - 3000 - 200, 16200 - 1950);
    // Resting at step 66, the slide-out lifts it once, then lowers it to 30 twips below the
    // screen on its 68th tick and closes on the 69th.
    QTest::newRow("first popup") << 0 << screen1280 << 0 << 66 << QList<int>{0, 30, 60} << rest1280
                                 << 1980 << 69 << -2;
    // Starting at -60 makes depth 30(n-3), so the same 1950 is reached on tick 68.
    QTest::newRow("second popup starts two steps below the screen")
        << 1 << screen1280 << 0 << 68 << QList<int>{-60, -30, 0} << rest1280 << 1980 << 69 << -2;
    QTest::newRow("fifth popup") << 4 << screen1280 << 0 << 68 << QList<int>{-60, -30, 0}
                                 << rest1280 << 1980 << 69 << -2;
    QTest::newRow("first popup, 1920 x 1080")
        << 0 << screen1920 << 0 << 66 << QList<int>{0, 30, 60} << rest1920 << 1980 << 69 << -2;
    QTest::newRow("later popup, 1920 x 1080")
        << 2 << screen1920 << 0 << 68 << QList<int>{-60, -30, 0} << rest1920 << 1980 << 69 << -2;
    // Turned at step 10 (top 270 above the bottom): lifted to 300, then down in 12 ticks.
    QTest::newRow("first popup turned after 10 ticks")
        << 0 << screen1280 << 10 << 10 << QList<int>{0, 30, 60} << QPoint(16000, 12000 - 270) << 300
        << 13 << -2;
    // After 30 ticks a later popup is at 30 x 27 = 810; lifted to 840, it needs 28 more ticks down
    // to -30 and closes on tick 31.
    QTest::newRow("later popup turned after 30 ticks")
        << 1 << screen1280 << 30 << 30 << QList<int>{-60, -30, 0} << QPoint(16000, 12000 - 810)
        << 840 << 31 << -2;
    // Tick 67 is one short of the rest at 68, so depth 1920; it still takes the turn and not the
    // rest.
    QTest::newRow("turned on its last slide-in tick")
        << 1 << screen1280 << 67 << 67 << QList<int>{-60, -30, 0} << QPoint(16000, 12000 - 1920)
        << 1950 << 68 << -2;
}

void TestPopupSlide::course()
{
    QFETCH(int, earlierPopups);
    QFETCH(QSize, screen);
    QFETCH(int, turnAfter);

    PopupSlide slide;
    QCOMPARE(slide.slideStep(), 0);
    // Earlier popups run to rest and close on the same slide, so the counted popup starts from
    // whatever state they leave behind.
    for (int i = 0; i < earlierPopups; ++i) {
        const Course earlier = run(slide, screen, 0);
        QCOMPARE(earlier.endStep, -2);
        QCOMPARE(slide.phase(), PopupSlide::Phase::Closed);
    }

    const Course course = run(slide, screen, turnAfter);
    QTEST(course.inTicks, "inTicks");
    QTEST(course.firstDepths, "firstDepths");
    QTEST(course.turnedAt, "turnedAt");
    QTEST(course.firstOutDepth, "firstOutDepth");
    QTEST(course.outTicks, "outTicks");
    // The last place before closing is 30 twips below the screen.
    QCOMPARE(course.lastDepth, -30);
    QTEST(course.endStep, "endStep");
    QCOMPARE(slide.phase(), PopupSlide::Phase::Closed);
    // 3200 is the popup width plus the 200-twip margin: the sideways place never changes during
    // the slide.
    QCOMPARE(slide.topLeft().x(), screen.width() - 3200);
}

void TestPopupSlide::onlyTheRunningSlideMoves()
{
    PopupSlide slide;
    // Before load, every call refuses and the step stays 0.
    QVERIFY(!slide.turnOut());
    QVERIFY(!slide.slideInTick(screen1280));
    QVERIFY(!slide.slideOutTick(screen1280));
    QCOMPARE(slide.slideStep(), 0);

    slide.load(shownAt, popupWidth);
    QCOMPARE(slide.topLeft(), shownAt);
    // A loaded popup that has not turned ignores slide-out ticks.
    QVERIFY(!slide.slideOutTick(screen1280));
    QCOMPARE(slide.topLeft(), shownAt);
    for (int i = 0; i < 65; ++i)
        QVERIFY(!slide.slideInTick(screen1280));
    QVERIFY(slide.slideInTick(screen1280));
    QCOMPARE(slide.phase(), PopupSlide::Phase::Resting);
    const QPoint rest = slide.topLeft();
    // Once resting, further slide-in ticks report false and leave it where it is.
    QVERIFY(!slide.slideInTick(screen1280));
    QCOMPARE(slide.topLeft(), rest);
    QCOMPARE(slide.slideStep(), 66);

    QVERIFY(slide.turnOut());
    // A second turnOut fails while the first is still running.
    QVERIFY(!slide.turnOut());
    QCOMPARE(slide.phase(), PopupSlide::Phase::SlidingOut);
    QVERIFY(!slide.slideInTick(screen1280));
    QCOMPARE(slide.topLeft(), rest);
    QCOMPARE(slide.slideStep(), 66);
}

void TestPopupSlide::dwell_data()
{
    QTest::addColumn<int>("msgTime");
    QTest::addColumn<int>("milliseconds");

    // Zero and every negative time mean the popup stays until clicked, which reads as 0
    // milliseconds.
    QTest::newRow("-32768: until clicked") << -32768 << 0;
    QTest::newRow("-1: until clicked") << -1 << 0;
    QTest::newRow("0: until clicked") << 0 << 0;
    QTest::newRow("1") << 1 << 1000;
    QTest::newRow("5") << 5 << 5000;
    QTest::newRow("32") << 32 << 32000;
    // 33 x 1000 = 33000 exceeds 32767, the largest qint16, so the product must be formed in a
    // wider type.
    QTest::newRow("33, past the 16-bit product") << 33 << 33000;
    QTest::newRow("32767") << 32767 << 32767000;
}

void TestPopupSlide::dwell()
{
    QFETCH(int, msgTime);
    QTEST(PopupSlide::dwellMilliseconds(qint16(msgTime)), "milliseconds");
}

QTEST_APPLESS_MAIN(TestPopupSlide)
#include "tst_popupslide.moc"
