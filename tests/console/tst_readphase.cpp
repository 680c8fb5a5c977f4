#include "console/ReadPhase.h"

#include <QTest>

#include <algorithm>
#include <random>

// When the status poll reads: one read a second, put just after the page's poll where the
// page polls at a rate that meets the second again and again; otherwise the plain second.
class tst_ReadPhase : public QObject
{
    Q_OBJECT

private slots:
    void oneReadASecond_data();
    void oneReadASecond();
    void slowAnswerIsWaitedForUpToABound();
};

void tst_ReadPhase::oneReadASecond_data()
{
    QTest::addColumn<int>("pollMs"); // 0: the page does not poll
    QTest::addColumn<int>("jitterMs");
    QTest::addColumn<int>("stopsAtMs"); // the page stops polling then; 0: never
    QTest::addColumn<bool>("follows");

    QTest::newRow("twice a second") << 500 << 8 << 0 << true;
    QTest::newRow("once a second") << 1000 << 8 << 0 << true;
    QTest::newRow("every 2 s") << 2000 << 8 << 0 << true;
    QTest::newRow("4 times a second") << 250 << 4 << 0 << true;
    QTest::newRow("not at all") << 0 << 0 << 0 << false;
    QTest::newRow("every 0.7 s: drifts across the second") << 700 << 8 << 0 << false;
    QTest::newRow("every 1.3 s") << 1300 << 8 << 0 << false;
    QTest::newRow("a flood every 20 ms") << 20 << 2 << 0 << false;
    QTest::newRow("unsteady: 0.2 to 1.2 s") << 700 << 500 << 0 << false;
    QTest::newRow("twice a second, then stops") << 500 << 8 << 20000 << true;
}

// Over a minute of reads that start at an odd phase: the reads come once a second on
// average and never closer than half a second or farther than one and a half; where the
// page's poll is followed, each read (or every other one, for a poll every 2 s) comes just
// after the poll's answer; once the page stops polling, the plain second is back.
void tst_ReadPhase::oneReadASecond()
{
    QFETCH(int, pollMs);
    QFETCH(int, jitterMs);
    QFETCH(int, stopsAtMs);
    QFETCH(bool, follows);

    constexpr qint64 answerMs = 12;
    constexpr qint64 minuteMs = 60000;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(-jitterMs, jitterMs);
    QList<qint64> polls;
    // A page's timer keeps its rate; each poll comes a little early or late.
    for (qint64 k = 0; pollMs > 0 && 137 + k * pollMs < minuteMs + 2000; ++k) {
        const qint64 t = 137 + k * pollMs + jitter(random);
        if (stopsAtMs == 0 || t < stopsAtMs)
            polls.append(t);
    }
    std::sort(polls.begin(), polls.end());

    ReadPhase phase;
    phase.answersTook(answerMs);
    int told = 0;
    QList<qint64> reads;
    for (qint64 read = 611; read < minuteMs;) {
        while (told < polls.size() && polls.at(told) <= read)
            phase.pollSent(polls.at(told++));
        reads.append(read);
        const qint64 in = phase.nextReadIn(read);
        QVERIFY2(in >= ReadPhase::nearestMs && in <= ReadPhase::farthestMs,
                 qPrintable(QStringLiteral("%1 ms after the read at %2").arg(in).arg(read)));
        read += in;
    }
    QVERIFY2(reads.size() >= 59 && reads.size() <= 61, qPrintable(QString::number(reads.size())));

    // How long after the latest poll each read of the steady part came.
    const qint64 settled = 6000;
    const qint64 end = stopsAtMs > 0 ? stopsAtMs : minuteMs;
    int afterPoll = 0, counted = 0;
    for (qint64 read : reads) {
        if (read < settled || read >= end)
            continue;
        ++counted;
        const auto latest = std::upper_bound(polls.begin(), polls.end(), read);
        if (latest == polls.begin())
            continue;
        const qint64 since = read - *(latest - 1);
        // The answer, the page's handling, and the poll's own jitter.
        if (since >= answerMs && since <= answerMs + ReadPhase::handlingMs + 2 * jitterMs + 5)
            ++afterPoll;
    }
    if (follows) {
        const int wanted = pollMs > 1000 ? counted * 1000 / pollMs : counted;
        QVERIFY2(
            afterPoll >= wanted - 1,
            qPrintable(QStringLiteral("%1 of %2 reads after a poll").arg(afterPoll).arg(counted)));
    } else {
        for (int k = 1; k < reads.size(); ++k)
            QCOMPARE(reads.at(k) - reads.at(k - 1), ReadPhase::secondMs);
    }
    if (stopsAtMs > 0) {
        // Three seconds after the last poll the reads keep the plain second again.
        for (int k = 1; k < reads.size(); ++k) {
            if (reads.at(k - 1) > stopsAtMs + 4000)
                QCOMPARE(reads.at(k) - reads.at(k - 1), ReadPhase::secondMs);
        }
    }
}

// A slow service: the read waits for its answers, but never longer than the bound.
void tst_ReadPhase::slowAnswerIsWaitedForUpToABound()
{
    for (qint64 answer : {qint64(200), qint64(5000)}) {
        ReadPhase phase;
        phase.answersTook(answer);
        for (qint64 t = 0; t <= 5000; t += 500)
            phase.pollSent(t);
        const qint64 next = 5000 + 100 + phase.nextReadIn(5100);
        const qint64 since = (next - 5000) % 500;
        QCOMPARE(since, std::min(answer, ReadPhase::longestAnswerMs) + ReadPhase::handlingMs);
    }
}

QTEST_APPLESS_MAIN(tst_ReadPhase)
#include "tst_readphase.moc"
