/*
 * Runs the program's Linux D-Bus adapters (logind lock and sleep, screen saver lock and idle,
 * Mutter idle monitor) against python-dbusmock services on private buses. The anonymous-namespace
 * helpers start mocks and drive them through their mock methods. They also read back logind's
 * inhibitor list or a mock's recorded calls. Each test slot builds its own PrivateBus, so no slot
 * sees another's services or state. initTestCase skips the whole run when dbus-daemon or dbusmock
 * is missing, and sets XDG_SESSION_ID before any adapter exists. Signal spies collect each
 * adapter's reports, and QTRY waits cover replies that arrive asynchronously.
 */
#include "PrivateBus.h"

#include "away/AwayWatch.h"
#include "away/linux/LogindLock.h"
#include "away/linux/LogindSleep.h"
#include "away/linux/MutterIdle.h"
#include "away/linux/ScreenSaverIdle.h"
#include "away/linux/ScreenSaverLock.h"

#include <QDBusArgument>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
// Bus names, object paths and interfaces shared by the tests; sessions live under login1Path as
// /session/<id>, which sessionCall builds.
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString sessionIface = QStringLiteral("org.freedesktop.login1.Session");
const QString fdoSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString gnomeSaver = QStringLiteral("org.gnome.ScreenSaver");
const QString mutter = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString mutterPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");

// logind stood in, with this session (c1) and another user's (c2) on the same seat.
bool startLogind(PrivateBus &bus)
{
    // The logind template supplies AddSession, whose arguments are session id, seat, uid, user
    // name and whether the session is active. Both c1 and c2 are active on seat0, so the lock test
    // can tell its own session from another user's on the same seat.
    if (!bus.startMock({QStringLiteral("--template"), QStringLiteral("logind")}, login1, true))
        return false;
    for (const auto &[id, uid, name] :
         {std::tuple{"c1", 1000u, "op"}, std::tuple{"c2", 1001u, "other"}}) {
        // An empty reply from the mock call is taken as failure, and start-up stops there.
        if (bus.mock(login1, login1Path, QStringLiteral("AddSession"),
                     {QString::fromLatin1(id), QStringLiteral("seat0"), QVariant::fromValue(uid),
                      QString::fromLatin1(name), true})
                .isEmpty())
            return false;
    }
    return true;
}

// Calls a method on one session object instead of the manager. For example, id c1 addresses
// /org/freedesktop/login1/session/c1 on the Session interface.
QList<QVariant> sessionCall(PrivateBus &bus, const QString &id, const QString &method,
                            const QList<QVariant> &arguments = {})
{
    return bus.mock(login1, login1Path + QStringLiteral("/session/") + id, method, arguments,
                    sessionIface);
}

// What logind lists as inhibiting, as "what/mode" words.
QStringList inhibitors(PrivateBus &bus)
{
    // ListInhibitors answers with one array of structures, each holding what, who, why, mode, uid
    // and pid.
    const QList<QVariant> reply = bus.mock(login1, login1Path, QStringLiteral("ListInhibitors"), {},
                                           QStringLiteral("org.freedesktop.login1.Manager"));
    QStringList out;
    // Returning the word "<no answer>" makes a comparison with an empty list fail when logind did
    // not reply, instead of passing by accident.
    if (reply.isEmpty())
        return {QStringLiteral("<no answer>")};
    // All six fields must be read to step past each structure, though only what and mode are kept,
    // e.g. "sleep/delay".
    const QDBusArgument list = reply.constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        out << what + QLatin1Char('/') + mode;
    }
    list.endArray();
    return out;
}

// Emits the manager's PrepareForSleep signal with one boolean, true before a sleep and false on
// resume, as logind does.
bool prepareForSleep(PrivateBus &bus, bool sleeping)
{
    return bus.emitSignal(login1, login1Path, QStringLiteral("org.freedesktop.login1.Manager"),
                          QStringLiteral("PrepareForSleep"), QStringLiteral("b"), sleeping);
}

// Reduces each emission to its first argument as a bool, so the whole order of reported states
// compares in one QCOMPARE.
QList<bool> bools(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const QList<QVariant> &emitted : spy)
        out << emitted.constFirst().toBool();
    return out;
}

// A plain mock of name at path, and methods added to its interface.
bool startPlainMock(PrivateBus &bus, const QString &name, const QString &path,
                    const QString &interface, const QList<QStringList> &methods)
{
    // Starts dbusmock with name, path and interface as its main object rather than from a
    // template. Each entry of methods must have four words: method name, input signature, output
    // signature and the Python code run on a call. These are passed to AddMethod.
    if (!bus.startMock({name, path, interface}, name, false))
        return false;
    for (const QStringList &method : methods) {
        if (bus.mock(name, path, QStringLiteral("AddMethod"),
                     {interface, method.at(0), method.at(1), method.at(2), method.at(3)})
                .isEmpty())
            return false;
    }
    return true;
}
} // namespace

// The desktop's services as the program's real adapters hear them, on buses of the test's own.
class tst_AwayDbus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void logindLockFollowsItsOwnSession();
    void screenSaverLockMatchesSenderNotPath();
    void logindSleepTakesAndLetsGoTheDelay();
    void awayOverTheServices();
    void mutterIdleWatches();
    void screenSaverIdleAsks();
};

void tst_AwayDbus::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/dbus-daemon")))
        QSKIP("dbus-daemon is not installed (scripts/install-deps installs it)");
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        QSKIP("python3-dbusmock is not installed (scripts/install-deps installs it)");
    // Set once for the whole run, before any adapter is built. The logind lock test checks that
    // the adapter ends up on session c1, the id given here.
    qputenv("XDG_SESSION_ID", "c1");
}

void tst_AwayDbus::logindLockFollowsItsOwnSession()
{
    PrivateBus system(QStringLiteral("system"));
    QVERIFY(system.isUp());
    QVERIFY(startLogind(system));
    // Session c1 is locked before the adapter exists, so the first report must come from reading
    // the initial state, not from a signal.
    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("SetLockedHint"), {true})
                 .isEmpty());

    LogindLock lock(system.bus());
    // The spy is made before watch(), so the report of the initial state is not missed.
    QSignalSpy told(&lock, &ILockSource::lockedChanged);
    QVERIFY(lock.watch());
    QVERIFY(lock.serviceName().endsWith(QStringLiteral("/session/c1")));
    // Already locked when the program starts.
    QTRY_COMPARE(bools(told), QList<bool>{true});

    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("SetLockedHint"), {false})
                 .isEmpty());
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
    // Another user's session locking is not this operator leaving.
    QVERIFY(!sessionCall(system, QStringLiteral("c2"), QStringLiteral("Lock")).isEmpty());
    QVERIFY(!sessionCall(system, QStringLiteral("c2"), QStringLiteral("SetLockedHint"), {true})
                 .isEmpty());
    // A fixed wait rather than QTRY, since the point is that nothing arrives. Then the list must
    // still be the two earlier reports.
    QTest::qWait(500);
    QCOMPARE(bools(told), (QList<bool>{true, false}));
    // The Lock and Unlock signals alone, as logind sends them to the session's locker.
    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("Lock")).isEmpty());
    QTRY_COMPARE(bools(told), (QList<bool>{true, false, true}));
    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("Unlock")).isEmpty());
    QTRY_COMPARE(bools(told), (QList<bool>{true, false, true, false}));
}

void tst_AwayDbus::screenSaverLockMatchesSenderNotPath()
{
    PrivateBus session(QStringLiteral("session"));
    QVERIFY(session.isUp());
    // The gnome_screensaver template owns org.gnome.ScreenSaver and offers SetActive, used later
    // to lock and unlock.
    QVERIFY(session.startMock({QStringLiteral("--template"), QStringLiteral("gnome_screensaver")},
                              gnomeSaver, false));
    // The freedesktop saver's GetActive answers False, which is why the first report is false.
    QVERIFY(startPlainMock(session, fdoSaver, QStringLiteral("/ScreenSaver"), fdoSaver,
                           {{"GetActive", "", "b", "ret = False"}}));
    // KDE sends the signal from a second object as well.
    QProcess addObject;
    // Uses the mock's AddObject through a separate Python process to put a second object at
    // /org/freedesktop/ScreenSaver under the same bus name. The same service can then signal from
    // both paths.
    addObject.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import dbus; dbus.bus.BusConnection('%1').get_object("
                        "'org.freedesktop.ScreenSaver', '/ScreenSaver').AddObject("
                        "'/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', {}, [], "
                        "dbus_interface='org.freedesktop.DBus.Mock')")
             .arg(session.address())});
    QVERIFY(addObject.waitForFinished(20000));
    QCOMPARE(addObject.exitCode(), 0);
    // Another bus name offering the same interface at the same path, so only the sender tells it
    // apart.
    const QString impostor = QStringLiteral("org.example.Impostor");
    QVERIFY(startPlainMock(session, impostor, QStringLiteral("/ScreenSaver"), fdoSaver, {}));

    ScreenSaverLock lock(session.bus());
    QSignalSpy told(&lock, &ILockSource::lockedChanged);
    QVERIFY(lock.watch());
    // Lists both watched services, freedesktop first, joined by a comma and a space.
    QCOMPARE(lock.serviceName(), fdoSaver + QStringLiteral(", ") + gnomeSaver);
    QTRY_COMPARE(bools(told), QList<bool>{false});

    // The same interface from another sender is not the screen saver.
    QVERIFY(session.emitSignal(impostor, QStringLiteral("/ScreenSaver"), fdoSaver,
                               QStringLiteral("ActiveChanged"), QStringLiteral("b"), true));
    // Fixed wait: the impostor's signal must leave the reports unchanged.
    QTest::qWait(300);
    QCOMPARE(bools(told), QList<bool>{false});

    // Accepted although the path differs from the one queried, because the sender is the real
    // service.
    QVERIFY(session.emitSignal(fdoSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), fdoSaver,
                               QStringLiteral("ActiveChanged"), QStringLiteral("b"), true));
    QTRY_COMPARE(bools(told), (QList<bool>{false, true}));
    QVERIFY(session.emitSignal(fdoSaver, QStringLiteral("/ScreenSaver"), fdoSaver,
                               QStringLiteral("ActiveChanged"), QStringLiteral("b"), false));
    QTRY_COMPARE(bools(told), (QList<bool>{false, true, false}));

    QVERIFY(!session
                 .mock(gnomeSaver, QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("SetActive"), {true}, gnomeSaver)
                 .isEmpty());
    QTRY_COMPARE(bools(told), (QList<bool>{false, true, false, true}));
    QVERIFY(!session
                 .mock(gnomeSaver, QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("SetActive"), {false}, gnomeSaver)
                 .isEmpty());
    QTRY_COMPARE(bools(told), (QList<bool>{false, true, false, true, false}));
}

void tst_AwayDbus::logindSleepTakesAndLetsGoTheDelay()
{
    PrivateBus system(QStringLiteral("system"));
    QVERIFY(system.isUp());
    QVERIFY(startLogind(system));

    LogindSleep sleep(system.bus());
    QSignalSpy told(&sleep, &ISleepSource::sleepChanged);
    QVERIFY(sleep.watch());
    // No inhibitor exists until holdDelay(true) asks for one.
    QCOMPARE(inhibitors(system), QStringList());
    sleep.holdDelay(true);
    // Taking the delay is asynchronous, so the test waits for inhibitorTaken before checking
    // logind's list.
    QTRY_VERIFY(sleep.inhibitorTaken());
    QCOMPARE(inhibitors(system), QStringList{QStringLiteral("sleep/delay")});

    QVERIFY(prepareForSleep(system, true));
    QTRY_COMPARE(bools(told), QList<bool>{true});
    sleep.holdDelay(false);
    // The adapter drops its own flag at once, while logind's list empties only after the release
    // reaches it, hence QTRY on the next line.
    QVERIFY(!sleep.inhibitorTaken());
    QTRY_COMPARE(inhibitors(system), QStringList());
    QVERIFY(prepareForSleep(system, false));
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
    // After resume, holding again must take a fresh delay inhibitor.
    sleep.holdDelay(true);
    QTRY_COMPARE(inhibitors(system), QStringList{QStringLiteral("sleep/delay")});
}

// The rules over the real services: the lock and the sleep take the operator offline, the
// delay is let go once the page has answered, and the return puts them back.
void tst_AwayDbus::awayOverTheServices()
{
    PrivateBus system(QStringLiteral("system"));
    PrivateBus session(QStringLiteral("session"));
    QVERIFY(system.isUp() && session.isUp());
    QVERIFY(startLogind(system));
    QVERIFY(session.startMock({QStringLiteral("--template"), QStringLiteral("gnome_screensaver")},
                              gnomeSaver, false));

    QElapsedTimer clock;
    clock.start();
    // The watch gets 10 and a clock function; here the clock is real time elapsed since start.
    AwayWatch watch(10, [&clock] { return clock.elapsed(); });
    auto *sleep = new LogindSleep(system.bus());
    QVERIFY(watch.addLock(new LogindLock(system.bus())));
    QVERIFY(watch.addLock(new ScreenSaverLock(session.bus())));
    QVERIFY(watch.addSleep(sleep));
    QSignalSpy commands(&watch, &AwayWatch::commandDue);
    QSignalSpy held(&watch, &AwayWatch::heldLineChanged);
    // None when nothing has been commanded yet; otherwise the first argument of the latest
    // commandDue emission.
    const auto lastCommand = [&commands] {
        return commands.isEmpty() ? AwayRule::Command::None
                                  : commands.constLast().constFirst().value<AwayRule::Command>();
    };

    // While offline by the operator's own choice, nothing holds the sleep up.
    watch.statusSeen(OperatorStatus::Look::Offline);
    // Fixed wait, so a wrongly taken delay would have time to show in logind's list.
    QTest::qWait(300);
    QCOMPARE(inhibitors(system), QStringList());
    watch.statusSeen(OperatorStatus::Look::Online);
    // Coming online makes the watch hold a sleep delay.
    QTRY_COMPARE(inhibitors(system), QStringList{QStringLiteral("sleep/delay")});

    QVERIFY(prepareForSleep(system, true));
    // The sleep asks for one command, GoOffline.
    QTRY_COMPARE(commands.size(), 1);
    QCOMPARE(lastCommand(), AwayRule::Command::GoOffline);
    // The page has not answered yet: the machine waits.
    QTest::qWait(300);
    QCOMPARE(inhibitors(system), QStringList{QStringLiteral("sleep/delay")});
    watch.statusSeen(OperatorStatus::Look::Offline);
    QTRY_COMPARE(inhibitors(system), QStringList());
    // The held line explains the offline state as caused by the sleep.
    QCOMPARE(held.constLast().constFirst().toString(), QStringLiteral("电脑休眠，已自动下线"));

    // Resume asks the operator back online, and seeing Online takes the delay again.
    QVERIFY(prepareForSleep(system, false));
    QTRY_COMPARE(commands.size(), 2);
    QCOMPARE(lastCommand(), AwayRule::Command::GoOnline);
    watch.statusSeen(OperatorStatus::Look::Online);
    QTRY_COMPARE(inhibitors(system), QStringList{QStringLiteral("sleep/delay")});

    // The lock: offline at once, from logind or the screen saver alike.
    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("Lock")).isEmpty());
    QTRY_COMPARE(commands.size(), 3);
    QCOMPARE(lastCommand(), AwayRule::Command::GoOffline);
    watch.statusSeen(OperatorStatus::Look::Offline);
    QCOMPARE(held.constLast().constFirst().toString(), QStringLiteral("屏幕已锁定，已自动下线"));
    // The screen saver locks as well, so two sources now say locked.
    QVERIFY(!session
                 .mock(gnomeSaver, QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("SetActive"), {true}, gnomeSaver)
                 .isEmpty());
    QVERIFY(!sessionCall(system, QStringLiteral("c1"), QStringLiteral("Unlock")).isEmpty());
    // Still behind the screen saver's lock.
    QTest::qWait(300);
    QCOMPARE(commands.size(), 3);
    QVERIFY(!session
                 .mock(gnomeSaver, QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("SetActive"), {false}, gnomeSaver)
                 .isEmpty());
    // Only when the last lock source clears is GoOnline asked.
    QTRY_COMPARE(commands.size(), 4);
    QCOMPARE(lastCommand(), AwayRule::Command::GoOnline);
}

void tst_AwayDbus::mutterIdleWatches()
{
    PrivateBus session(QStringLiteral("session"));
    QVERIFY(session.isUp());
    // AddIdleWatch returns watch id 7 and AddUserActiveWatch returns 8, so WatchFired ids can be
    // matched to the adapter's own watches.
    QVERIFY(startPlainMock(session, mutter, mutterPath, mutter,
                           {{"AddIdleWatch", "t", "u", "ret = 7"},
                            {"AddUserActiveWatch", "", "u", "ret = 8"},
                            {"RemoveWatch", "u", "", ""}}));
    // Reads the mock's recorded calls of one method, each a timestamp and its argument list, and
    // renders every call as its arguments joined by commas. For example, AddIdleWatch(600000)
    // becomes "600000".
    const auto calls = [&session](const QString &method) {
        const QList<QVariant> reply =
            session.mock(mutter, mutterPath, QStringLiteral("GetMethodCalls"), {method});
        if (reply.isEmpty())
            return QStringList{QStringLiteral("<no answer>")};
        QStringList out;
        const QDBusArgument list = reply.constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 stamp = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> stamp >> arguments;
            list.endStructure();
            QStringList words;
            for (const QVariant &argument : arguments)
                words << argument.toString();
            out << words.join(QLatin1Char(','));
        }
        list.endArray();
        return out;
    };

    auto idle = std::make_unique<MutterIdle>(session.bus());
    QSignalSpy told(idle.get(), &IIdleSource::idleChanged);
    QVERIFY(idle->watch(600000));
    // The threshold given to watch() is passed unchanged to AddIdleWatch.
    QTRY_COMPARE(calls(QStringLiteral("AddIdleWatch")), QStringList{QStringLiteral("600000")});
    // A watch of someone else's is not ours.
    QVERIFY(session.emitSignal(mutter, mutterPath, mutter, QStringLiteral("WatchFired"),
                               QStringLiteral("u"), QVariant::fromValue(3u)));
    QTest::qWait(300);
    QCOMPARE(told.size(), 0);
    // The idle watch firing reports idle, after which the adapter adds one user-active watch to
    // learn of the return.
    QVERIFY(session.emitSignal(mutter, mutterPath, mutter, QStringLiteral("WatchFired"),
                               QStringLiteral("u"), QVariant::fromValue(7u)));
    QTRY_COMPARE(bools(told), QList<bool>{true});
    QTRY_COMPARE(calls(QStringLiteral("AddUserActiveWatch")).size(), 1);
    // Id 8, the user-active watch, reports the return.
    QVERIFY(session.emitSignal(mutter, mutterPath, mutter, QStringLiteral("WatchFired"),
                               QStringLiteral("u"), QVariant::fromValue(8u)));
    QTRY_COMPARE(bools(told), (QList<bool>{true, false}));
    // The idle watch stays: the next idle spell is told again.
    QVERIFY(session.emitSignal(mutter, mutterPath, mutter, QStringLiteral("WatchFired"),
                               QStringLiteral("u"), QVariant::fromValue(7u)));
    QTRY_COMPARE(bools(told), (QList<bool>{true, false, true}));
    // Destroying the adapter must call RemoveWatch exactly once.
    idle.reset();
    QTRY_COMPARE(calls(QStringLiteral("RemoveWatch")).size(), 1);
}

void tst_AwayDbus::screenSaverIdleAsks()
{
    PrivateBus session(QStringLiteral("session"));
    QVERIFY(session.isUp());
    // GetSessionIdleTime returns the idle_ms attribute set by SetIdle, or 0 before any SetIdle.
    QVERIFY(startPlainMock(session, fdoSaver, QStringLiteral("/ScreenSaver"), fdoSaver,
                           {{"GetSessionIdleTime", "", "u", "ret = getattr(self, 'idle_ms', 0)"},
                            {"SetIdle", "u", "", "self.idle_ms = args[0]"}}));
    const auto setIdle = [&session](uint ms) {
        return !session
                    .mock(fdoSaver, QStringLiteral("/ScreenSaver"), QStringLiteral("SetIdle"),
                          {QVariant::fromValue(ms)}, fdoSaver)
                    .isEmpty();
    };

    ScreenSaverIdle idle(session.bus());
    QSignalSpy told(&idle, &IIdleSource::idleChanged);
    // The adapter has to ask for the idle time, so reports come only as fast as it polls; hence
    // the longer timeouts that follow.
    QVERIFY(idle.watch(2000));
    QVERIFY(setIdle(2500));
    // 2500 ms is past the 2000 ms threshold, so idle is reported.
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), QList<bool>{true}, 4000);
    // Still idle, longer: nothing new.
    QVERIFY(setIdle(4000));
    QTest::qWait(1500);
    QCOMPARE(bools(told), QList<bool>{true});
    // 120 ms is under the threshold, so the return is reported.
    QVERIFY(setIdle(120));
    QTRY_COMPARE_WITH_TIMEOUT(bools(told), (QList<bool>{true, false}), 3000);

    // Desktops that own the name for Inhibit alone answer with an error: no source.
    PrivateBus other(QStringLiteral("session"));
    QVERIFY(other.isUp());
    QVERIFY(startPlainMock(other, fdoSaver, QStringLiteral("/ScreenSaver"), fdoSaver, {}));
    ScreenSaverIdle absent(other.bus());
    QVERIFY(!absent.watch(2000));
}

QTEST_GUILESS_MAIN(tst_AwayDbus)
#include "tst_awaydbus.moc"
