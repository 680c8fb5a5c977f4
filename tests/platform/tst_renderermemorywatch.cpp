/*
 * Checks RendererMemoryWatch against a fake process table. The reader lambda gives each pid's
 * memory, or nothing when it cannot be read. The ender lambda records each pid it is told to end
 * and answers whether that end worked. check(pid) returns whether a renderer was ended, and the
 * recorded pids show which ones were told. fromProcStatus is fed /proc status text and must yield
 * a byte count or nothing.
 */
#include "platform/RendererMemoryWatch.h"

#include <QList>
#include <QTest>

#include <optional>

// The bound on the page renderer's memory, over a fake process table.
class tst_RendererMemoryWatch : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void endsEachRendererOnce();
    void fromProcStatus_data();
    void fromProcStatus();
};

namespace {
// Bytes in a mebibyte. With it, 130 * mib is 136314880 bytes, well inside qint64.
constexpr qint64 mib = 1024 * 1024;
}

void tst_RendererMemoryWatch::check_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<qint64>("bytes"); // -1: cannot be read
    QTest::addColumn<bool>("endSucceeds");
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("ended");

    // The rows at the limit and at limit + 1 bracket the boundary: a size equal to the limit is
    // kept, and one byte more is ended.
    const qint64 limit = RendererMemoryWatch::defaultLimitBytes;
    QTest::newRow("working size") << qint64(4242) << 130 * mib << true << false << false;
    QTest::newRow("at the limit") << qint64(4242) << limit << true << false << false;
    QTest::newRow("past the limit") << qint64(4242) << limit + 1 << true << true << true;
    QTest::newRow("far past the limit") << qint64(4242) << 3700 * mib << true << true << true;
    // Pid 0 is never told, even at 3700 MiB.
    QTest::newRow("no renderer") << qint64(0) << 3700 * mib << true << false << false;
    QTest::newRow("cannot be read") << qint64(4242) << qint64(-1) << true << false << false;
    // The ender fails here, so the pid is recorded as told while check still returns false.
    QTest::newRow("gone before the end") << qint64(4242) << 3700 * mib << false << true << false;
}

void tst_RendererMemoryWatch::check()
{
    QFETCH(qint64, pid);
    QFETCH(qint64, bytes);
    QFETCH(bool, endSucceeds);
    QFETCH(bool, told);
    QFETCH(bool, ended);
    QList<qint64> ends;
    // A negative bytes value makes the reader return nullopt, which is how the "cannot be read"
    // row reaches the watch.
    RendererMemoryWatch watch(
        [&](qint64) { return bytes < 0 ? std::nullopt : std::optional<qint64>(bytes); },
        [&](qint64 p) {
            ends.append(p);
            return endSucceeds;
        });
    QCOMPARE(watch.check(pid), ended);
    // With told set, exactly one call to the ender with this pid is expected; otherwise none at
    // all.
    QCOMPARE(ends, told ? QList<qint64>{pid} : QList<qint64>{});
}

// The renderer told to end is not told again while its end is on the way; the renderer of
// the reload is watched afresh.
void tst_RendererMemoryWatch::endsEachRendererOnce()
{
    QList<qint64> told;
    qint64 bytes = 2048 * mib;
    RendererMemoryWatch watch([&](qint64) { return std::optional<qint64>(bytes); },
                              [&](qint64 p) {
                                  told.append(p);
                                  return true;
                              });
    QVERIFY(watch.check(100));
    // Once a pid has been told, later checks of the same pid return false and do not tell it
    // again.
    QVERIFY(!watch.check(100));
    QVERIFY(!watch.check(100));
    QCOMPARE(told, QList<qint64>{100});
    bytes = 120 * mib;
    // Pid 200 at 120 MiB is kept. Raised to 1100 MiB it is ended, so the default limit lies below
    // 1100 MiB.
    QVERIFY(!watch.check(200));
    bytes = 1100 * mib;
    QVERIFY(watch.check(200));
    QCOMPARE(told, (QList<qint64>{100, 200}));

    // With the limit raised to 2000 MiB, a fresh pid at 1100 MiB stays.
    watch.setLimitBytes(2000 * mib);
    QVERIFY(!watch.check(300));
}

void tst_RendererMemoryWatch::fromProcStatus_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<qint64>("bytes"); // -1: nothing

    const QByteArray head = "Name:\tThreadPoolForeg\nUmask:\t0022\nState:\tS (sleeping)\n"
                            "VmPeak:\t34103692 kB\nVmSize:\t34035128 kB\nVmRSS:\t  130260 kB\n";
    // RssAnon plus RssShmem plus a zero VmSwap, in kB times 1024: (61284 + 8904) * 1024 = 71872512
    // bytes.
    QTest::newRow("renderer") << head + "RssAnon:\t   61284 kB\nRssFile:\t   60072 kB\n"
                                        "RssShmem:\t    8904 kB\nVmSwap:\t       0 kB\n"
                              << (61284 + 8904) * qint64(1024);
    // Swapped pages count: 1000 kB resident plus 2000000 kB of swap.
    QTest::newRow("swapped out")
        << head + "RssAnon:\t  1000 kB\nRssFile:\t  5 kB\nRssShmem:\t 0 kB\nVmSwap:\t 2000000 kB\n"
        << (1000 + 2000000) * qint64(1024);
    // Only RssAnon counts here. VmPeak, VmSize, VmRSS and the 900000 kB of RssFile are all left
    // out.
    QTest::newRow("the reservation and the file pages do not count")
        << head + "RssAnon:\t  10 kB\nRssFile:\t 900000 kB\n"
        << 10 * qint64(1024);
    // No Rss fields at all gives nothing, as do empty text, a malformed number and a unit other
    // than kB.
    QTest::newRow("a process ended meanwhile")
        << QByteArray("Name:\tx\nState:\tZ (zombie)\n") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("unreadable number") << QByteArray("RssAnon:\t  1x0 kB\n") << qint64(-1);
    QTest::newRow("another unit") << QByteArray("RssAnon:\t  10 MB\n") << qint64(-1);
}

void tst_RendererMemoryWatch::fromProcStatus()
{
    QFETCH(QByteArray, status);
    QFETCH(qint64, bytes);
    // value_or(-1) maps "nothing" onto the -1 that the data rows use.
    QCOMPARE(RendererMemoryWatch::fromProcStatus(status).value_or(-1), bytes);
}

QTEST_APPLESS_MAIN(tst_RendererMemoryWatch)
#include "tst_renderermemorywatch.moc"
