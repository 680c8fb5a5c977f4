/*
 * Drives AwayRule through scripted courses on a made-up clock, and AwayWatch through fake lock,
 * sleep and idle sources. Each course_data row is a string of space-separated words. course feeds
 * them in turn to step, which maps each word to one AwayRule call at the current time. course then
 * checks the commands returned, whether any back notice was taken, and the held line at the end.
 * After every event it also checks that nextDueMs never names the present or the past.
 * watchCombinesLocksAndHoldsSleep checks that the watch merges two lock sources and manages the
 * sleep delay around the page's answers.
 */
#include "away/AwayRule.h"
#include "away/AwaySources.h"
#include "away/AwayWatch.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Look = OperatorStatus::Look;
using Command = AwayRule::Command;

constexpr qint64 minute = 60 * 1000;

// One step of a course: "+N" moves the clock on by N ms; any other word is an event.
Command step(AwayRule &rule, const QString &word, qint64 now)
{
    // Returns whatever command the rule gives for the event; "login" stands for Look::Unknown and
    // "noservice" for Look::NoService.
    if (word == QLatin1String("online"))
        return rule.statusSeen(Look::Online, now);
    if (word == QLatin1String("offline"))
        return rule.statusSeen(Look::Offline, now);
    if (word == QLatin1String("login"))
        return rule.statusSeen(Look::Unknown, now);
    if (word == QLatin1String("noservice"))
        return rule.statusSeen(Look::NoService, now);
    if (word == QLatin1String("idle"))
        return rule.idleChanged(true, now);
    if (word == QLatin1String("input"))
        return rule.idleChanged(false, now);
    if (word == QLatin1String("lock"))
        return rule.lockChanged(true, now);
    if (word == QLatin1String("unlock"))
        return rule.lockChanged(false, now);
    if (word == QLatin1String("sleep"))
        return rule.sleepChanged(true, now);
    if (word == QLatin1String("wake"))
        return rule.sleepChanged(false, now);
    // Asks the rule for anything that has come due at now, such as an idle time running out.
    if (word == QLatin1String("due"))
        return rule.due(now);
    // The own-command words tell the rule what the operator did and give no command, so step
    // returns None for them.
    if (word == QLatin1String("ownDown"))
        rule.ownCommand(AwayRule::Own::Down);
    else if (word == QLatin1String("ownUp"))
        rule.ownCommand(AwayRule::Own::Up);
    else if (word == QLatin1String("ownSignOff"))
        rule.ownCommand(AwayRule::Own::SignOff);
    else
        qFatal("unknown step %s", qPrintable(word));
    return Command::None;
}

// What the source fakes tell, as the desktop would.
class FakeLock final : public ILockSource
{
public:
    // Watching always succeeds; the test drives the fake by emitting lockedChanged itself.
    bool watch() override { return true; }
    QString serviceName() const override { return QStringLiteral("fake lock"); }
};

class FakeSleep final : public ISleepSource
{
public:
    bool watch() override { return true; }
    // Records the held state and counts each call in changes.
    void holdDelay(bool held) override
    {
        m_held = held;
        ++changes;
    }
    bool delayHeld() const override { return m_held; }
    QString serviceName() const override { return QStringLiteral("fake sleep"); }
    int changes = 0;

private:
    bool m_held = false;
};

class AbsentIdle final : public IIdleSource
{
public:
    // Watching always fails, so addIdle returns false.
    bool watch(qint64) override { return false; }
    QString serviceName() const override { return QStringLiteral("absent"); }
};
} // namespace

// When the operator is taken offline for being away and put back, over a fake clock.
class tst_AwayRule : public QObject
{
    Q_OBJECT

private slots:
    void course_data();
    void course();
    void watchCombinesLocksAndHoldsSleep();
};

void tst_AwayRule::course_data()
{
    // Passed to AwayRule; 0 turns the feature off, as in the "feature off" row.
    QTest::addColumn<int>("minutes");
    // Steps, separated by blanks.
    QTest::addColumn<QString>("steps");
    // The commands given, in order: "down", "up".
    QTest::addColumn<QStringList>("commands");
    // Expected held line after the last step, empty when nothing is held.
    QTest::addColumn<QString>("heldLine");
    // Whether takeBackNotice returned true at any step.
    QTest::addColumn<bool>("backNotice");

    const QString idleLine = QStringLiteral("离开 10 分钟，已自动下线");
    const QString lockLine = QStringLiteral("屏幕已锁定，已自动下线");
    const QStringList downUp{QStringLiteral("down"), QStringLiteral("up")};
    const QStringList down{QStringLiteral("down")};

    // Trace: online at 1000, the clock moves to 601000, idle gives down, offline is seen, input
    // gives up, and seeing online again yields the back notice.
    QTest::newRow("idle, then input")
        << 10 << "online +600000 idle offline input online" << downUp << QString() << true;
    QTest::newRow("held offline while idle shows why")
        << 10 << "online +600000 idle offline" << down << idleLine << false;
    QTest::newRow("lock at once, unlock")
        << 10 << "online +5 lock offline unlock online" << downUp << QString() << true;
    QTest::newRow("held offline while locked shows why")
        << 10 << "online lock offline" << down << lockLine << false;
    QTest::newRow("sleep, then resume")
        << 10 << "online sleep offline +60000 wake online" << downUp << QString() << true;
    QTest::newRow("still locked after the resume")
        << 10 << "online lock offline sleep +60000 wake" << down << lockLine << false;
    // With 0 minutes no event gives a command, and no line or notice results.
    QTest::newRow("feature off") << 0 << "online +600000 idle lock sleep offline wake unlock input"
                                 << QStringList() << QString() << false;
    QTest::newRow("own 下线 while held stays offline")
        << 10 << "online lock offline ownDown unlock" << down << QString() << false;
    QTest::newRow("own 注销 while held stays signed off")
        << 10 << "online +600000 idle offline ownSignOff login input" << down << QString() << false;
    QTest::newRow("own 上线 while held is theirs")
        << 10 << "online lock offline ownUp online unlock" << down << QString() << false;
    QTest::newRow("offline by own choice is left alone")
        << 10 << "offline +600000 idle lock sleep wake unlock input" << QStringList() << QString()
        << false;
    // The page stays online after being asked to go down, so there is nothing to bring back up and
    // no notice.
    QTest::newRow("page ignores 下线: asked once, nothing to undo")
        << 10 << "online lock online online +3000 online unlock online" << down << QString()
        << false;
    QTest::newRow("page ignores 下线: the next lock asks again")
        << 10 << "online lock online unlock lock" << QStringList{"down", "down"} << QString()
        << false;
    // The return asks up once; repeated offline reports do not ask again, and the lock's held line
    // remains.
    QTest::newRow("page ignores 上线: no second call, no notice")
        << 10 << "online lock offline unlock offline offline +5000 offline" << downUp << lockLine
        << false;
    // While the status shows no service, up waits, and is asked when the page shows offline again.
    QTest::newRow("no service at the return: asked when the page is back")
        << 10 << "online lock offline noservice unlock noservice +30000 offline online" << downUp
        << QString() << true;
    QTest::newRow("login page meanwhile: the new session is the operator's")
        << 10 << "online lock offline login unlock offline" << down << QString() << false;
    QTest::newRow("online again by the page while away: asked once more")
        << 10 << "online lock offline online online" << QStringList{"down", "down"} << QString()
        << false;
    // Idle began at 1001 while offline, but counts from coming online at 61000. At 660999 the
    // 600000 ms are one short, so due gives nothing.
    QTest::newRow("idle from before coming online counts from then")
        << 10 << "offline idle +60000 online +599999 due" << QStringList() << QString() << false;
    // At 661000 exactly 600000 ms have passed since coming online, so due gives down.
    QTest::newRow("idle from before coming online, its time up")
        << 10 << "offline idle +60000 online +600000 due offline" << down << idleLine << false;
    // Unlocking while still idle gives no up, and the held line changes to the idle one until
    // input arrives.
    QTest::newRow("unlocked but still idle: back at the first input")
        << 10 << "online lock offline +600000 idle unlock" << down << idleLine << false;
    QTest::newRow("unlocked, then input")
        << 10 << "online lock offline +600000 idle unlock input online" << downUp << QString()
        << true;
}

void tst_AwayRule::course()
{
    QFETCH(int, minutes);
    QFETCH(QString, steps);
    QFETCH(QStringList, commands);
    QFETCH(QString, heldLine);
    QFETCH(bool, backNotice);

    AwayRule rule(minutes);
    // Courses start at 1000 rather than 0.
    qint64 now = 1000;
    QStringList given;
    bool noticed = false;
    for (const QString &word : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Clock moves are not events: no command is read and no due check is made for them.
        if (word.startsWith(QLatin1Char('+'))) {
            now += word.mid(1).toLongLong();
            continue;
        }
        const Command command = step(rule, word, now);
        if (command == Command::GoOffline)
            given << QStringLiteral("down");
        else if (command == Command::GoOnline)
            given << QStringLiteral("up");
        // takeBackNotice is written first so it is called after every event, even once a notice
        // has been seen.
        noticed = rule.takeBackNotice() || noticed;
        // Never due again at once: the driver would spin.
        const std::optional<qint64> next = rule.nextDueMs(now);
        // The failing word is shown with the message.
        QVERIFY2(!next || *next > now, qPrintable(word));
    }
    QCOMPARE(given, commands);
    QCOMPARE(rule.heldLine(), heldLine);
    QCOMPARE(noticed, backNotice);
}

// Two lock services: the screen is locked while either says so. The sleep's delay is held
// while online, kept from the sleep until the page has answered, and taken again once online.
void tst_AwayRule::watchCombinesLocksAndHoldsSleep()
{
    qint64 now = 1000;
    // The watch reads time from now, which the test moves by hand.
    AwayWatch watch(10, [&now] { return now; });
    // An idle source that fails to watch is refused, and is absent from servicesUsed.
    QVERIFY(!watch.addIdle(new AbsentIdle));
    auto *logind = new FakeLock;
    auto *saver = new FakeLock;
    auto *sleep = new FakeSleep;
    QVERIFY(watch.addLock(logind));
    QVERIFY(watch.addLock(saver));
    QVERIFY(watch.addSleep(sleep));
    // Services are listed in the order they were added.
    QCOMPARE(watch.servicesUsed(), (QStringList{"fake lock", "fake lock", "fake sleep"}));
    QSignalSpy commands(&watch, &AwayWatch::commandDue);

    QVERIFY(!sleep->delayHeld());
    watch.statusSeen(Look::Online);
    QVERIFY(sleep->delayHeld());

    // The first lock gives GoOffline; the second, while already locked, adds nothing.
    emit logind->lockedChanged(true);
    emit saver->lockedChanged(true);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.at(0).at(0).value<Command>(), Command::GoOffline);
    watch.statusSeen(Look::Offline);
    QVERIFY(!sleep->delayHeld());
    // One source unlocking is not enough while the other still says locked.
    emit logind->lockedChanged(false);
    QCOMPARE(commands.size(), 1);
    emit saver->lockedChanged(false);
    QCOMPARE(commands.size(), 2);
    QCOMPARE(commands.at(1).at(0).value<Command>(), Command::GoOnline);
    watch.statusSeen(Look::Online);
    QVERIFY(sleep->delayHeld());

    // The page does not answer 下线: the sleep waits for the bound, then goes ahead.
    emit sleep->sleepChanged(true);
    QCOMPARE(commands.size(), 3);
    QVERIFY(sleep->delayHeld());
    // Moving the clock past the bound lets the delay go; QTRY runs the event loop so the watch can
    // notice.
    now += AwayRule::sleepBoundMs;
    QTRY_VERIFY(!sleep->delayHeld());
    // The page never went offline, so the wake gives no GoOnline and the delay is taken again.
    emit sleep->sleepChanged(false);
    // Online all along: nothing to undo, and the delay is taken again.
    QCOMPARE(commands.size(), 3);
    QVERIFY(sleep->delayHeld());
}

QTEST_GUILESS_MAIN(tst_AwayRule)
#include "tst_awayrule.moc"
