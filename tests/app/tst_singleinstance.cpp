/*
 * Tests that only one instance runs per user, from three sides: the InstanceLock class in this
 * process, a helper program (INSTANCE_HOLDER) started as child processes that each print one word
 * on their first line, and the real program driven on an X display through xdotool and xprop.
 * m_runtime is one temporary folder used for the whole run: it is the shared lock path for holders
 * and the XDG_RUNTIME_DIR given to the program. Helpers started by run() stay alive in m_helpers,
 * so a lock they took stays taken while later starts are checked. cleanup() then closes their
 * input and waits for each of them. The root-only test uses --uid to act as two other users inside
 * a sticky folder that stands for /tmp.
 */
#include "app/modMain.h"
#include "buildconfig.h"
#include "platform/InstanceGuard.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Visible windows of one process whose title matches the pattern.
QStringList windowsOf(const QProcess &process, const QString &pattern)
{
    QStringList found;
    const QString pid = QString::number(process.processId());
    // The search returns one window id per line for every visible window on the display whose name
    // matches the regular expression, whatever process owns it.
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), pattern});
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A window is kept only when getwindowpid's answer equals the process id written in
        // decimal, so a window that reports no process id is never counted.
        if (xdotool({QStringLiteral("getwindowpid"), id}) == pid)
            found.append(id);
    }
    return found;
}

// Whether the process has shown a window by now. Its windows take turns (the check window
// hides before the console shows), so once seen counts as seen: QTRY asks twice.
bool hasShownAWindow(const QProcess &process, bool &seen)
{
    // The pattern "." matches any non-empty title. Because seen is or-ed in, a true result stays
    // true on later retries even after that window has hidden.
    seen = seen || !windowsOf(process, QStringLiteral(".")).isEmpty();
    return seen;
}

// Two people on one machine, as the root test makes them.
constexpr uid_t victimUid = 47001;
// Fixed numbers with no setup shown here, so getpwuid may find no account for them; the root test
// allows for that.
constexpr uid_t otherUid = 47002;

// The defaults mean "nothing there": a failed lstat leaves exists false, uid 0 and mode 0.
struct Stat
{
    bool exists = false;
    uid_t uid = 0;
    mode_t mode = 0;
    bool isDir = false;
};

Stat statOf(const QString &path)
{
    struct stat st = {};
    Stat result;
    // lstat reports a symbolic link itself, not its target, so a link to a folder has isDir false.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        result = {true, st.st_uid, mode_t(st.st_mode & 07777), S_ISDIR(st.st_mode)};
    return result;
}

// A folder with exactly this mode; owned by owner (and the group of that number) if given.
bool makeFolder(const QString &path, mode_t mode, int owner = -1)
{
    const QByteArray name = QFile::encodeName(path);
    // mkdir's mode is reduced by the umask (0777 under umask 022 becomes 0755), so chmod sets it
    // again exactly. The chain stops at the first failure, and a path that already exists makes
    // mkdir fail, so the result is false.
    return ::mkdir(name.constData(), mode) == 0 && ::chmod(name.constData(), mode) == 0 &&
           (owner < 0 || ::chown(name.constData(), uid_t(owner), gid_t(owner)) == 0);
}

// Sets or clears one variable of this process for the lifetime of the object.
class EnvironmentGuard
{
public:
    // The old state is read before anything changes. m_had tells "unset" apart from "set to
    // empty", which m_old alone cannot.
    EnvironmentGuard(const char *name, const QByteArray &value, bool set = true)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvironmentGuard()
    {
        // Puts back exactly what was there: the old value if the variable was set, even when
        // empty, and otherwise no variable at all.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// QtTest runs each private slot as a test function and calls cleanup() after each one. The members
// persist across all the test functions of one run.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    // Made when the test object is constructed and shared by every test function, so a lock file
    // left in it by one test is still there for the next.
    QTemporaryDir m_runtime;
    std::vector<std::unique_ptr<QProcess>> m_helpers;

    std::unique_ptr<QProcess> startHolder()
    {
        auto p = std::make_unique<QProcess>();
        // Every holder started here contends for the same lock file. The process is returned
        // without waiting, so the caller decides when to read its line.
        p->start(QStringLiteral(INSTANCE_HOLDER),
                 {QStringLiteral("lock"), m_runtime.filePath(QStringLiteral("quorvane.lock"))});
        return p;
    }

    // Runs the holder with these arguments and environment; kept running until cleanup().
    QByteArray run(const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(INSTANCE_HOLDER), arguments);
        // The first line is read before the process is stored, so once run() returns, a holder
        // that answered "first" already holds its lock.
        const QByteArray line = firstLine(*p);
        m_helpers.push_back(std::move(p));
        return line;
    }

    static QByteArray firstLine(QProcess &p)
    {
        // Waits in 10 s slices until a whole line is buffered. The loop stops once
        // waitForReadyRead fails, on a timeout or because the process ended, and readLine then
        // returns whatever arrived, possibly empty.
        while (!p.canReadLine() && p.waitForReadyRead(10000)) {
        }
        return p.readLine().trimmed();
    }

    std::unique_ptr<QProcess> startProgram()
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's lock goes into the test's own folder rather than the session's. Both
        // starts in one test see the same folder, so the second finds the first.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QStringLiteral(QUORVANE_PROGRAM_DIR));
        p->start(QStringLiteral(QUORVANE_PROGRAM_DIR "/quorvane"));
        return p;
    }

private slots:
    void cleanup()
    {
        for (auto &p : m_helpers) {
            // Closing the write channel is what lets each helper end; the tests always close it
            // before waiting. A helper still running after 5 s is killed, so no lock carries over
            // into the next test.
            p->closeWriteChannel();
            if (!p->waitForFinished(5000))
                p->kill();
        }
        m_helpers.clear();
    }

    void tenAtOnceLeaveOne()
    {
        std::vector<std::unique_ptr<QProcess>> holders;
        // All ten are started before any is read, so they race for the lock instead of running one
        // after another.
        for (int i = 0; i < 10; ++i)
            holders.push_back(startHolder());
        int first = 0;
        for (auto &p : holders) {
            const QByteArray line = firstLine(*p);
            QVERIFY2(line == "first" || line == "second", line.constData());
            // The comparison adds 1 for each "first" and 0 otherwise; any other word has already
            // failed the check above.
            first += line == "first";
        }
        QCOMPARE(first, 1);
        for (auto &p : holders) {
            // No holder's input is closed until all have answered, so the winner still holds the
            // lock while the other nine try.
            p->closeWriteChannel();
            QVERIFY(p->waitForFinished(5000));
        }
    }

    // A later start reaches the running instance through its private folder, each time it
    // asks; once that instance has ended, nothing answers.
    void laterStartAsksTheRunningOne()
    {
        // The folder "asked" does not exist yet, so InstanceLock has to create it.
        const QString path = m_runtime.filePath(QStringLiteral("asked/quorvane.lock"));
        int shown = 0;
        // Held by pointer so it can be destroyed later while "later" still lives.
        auto running = std::make_unique<InstanceLock>(path);
        QVERIFY(!running->anotherInstanceRunning());
        QVERIFY2(running->failure().isEmpty(), qPrintable(running->failure()));
        running->onShowAsked([&shown] { ++shown; });
        InstanceLock later(path);
        QVERIFY(later.anotherInstanceRunning());
        QVERIFY(later.askRunningToShow());
        // The request arrives through the event loop, so QTRY keeps processing events until the
        // count changes or its timeout passes.
        QTRY_COMPARE(shown, 1);
        QVERIFY(later.askRunningToShow());
        QTRY_COMPARE(shown, 2);
        running.reset();
        // With the first instance destroyed, asking must report failure.
        QVERIFY(!later.askRunningToShow());
        // Gives any late delivery 100 ms to arrive; the count must still be 2.
        QTest::qWait(100);
        QCOMPARE(shown, 2);
    }

    void crashedInstanceDoesNotBlock()
    {
        auto holder = startHolder();
        QCOMPARE(firstLine(*holder), QByteArray("first"));
        ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
        QVERIFY(holder->waitForFinished(5000));
        auto next = startHolder();
        QCOMPARE(firstLine(*next), QByteArray("first"));
        next->closeWriteChannel();
        QVERIFY(next->waitForFinished(5000));
    }

    // Whatever another user leaves in the shared folders, this user's start is neither
    // blocked nor doubled, and a lock it cannot trust is reported as such, never taken for
    // another instance.
    void otherUsersNeitherBlockNorFool_data()
    {
        // setup picks the planting steps; firstStart and secondStart are the expected starts of
        // each victim start's line.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("firstStart");
        QTest::addColumn<QByteArray>("secondStart");
        QTest::newRow("other user holds a 0666 lock file at the shared path")
            << "shared-held" << QByteArray("first") << QByteArray("second");
        QTest::newRow("other user's 0600 file at the shared path")
            << "shared-0600" << QByteArray("first") << QByteArray("second");
        QTest::newRow("another user runs the program too")
            << "other-runs" << QByteArray("first") << QByteArray("second");
        QTest::newRow("other user holds a folder in this user's name")
            << "squatted-folder" << QByteArray("failed") << QByteArray("failed");
        QTest::newRow("other user's link in place of this user's folder")
            << "squatted-link" << QByteArray("failed") << QByteArray("failed");
        QTest::newRow("runtime folder open to everybody")
            << "runtime-open" << QByteArray("first") << QByteArray("second");
        QTest::newRow("runtime folder of another user")
            << "runtime-other" << QByteArray("first") << QByteArray("second");
        QTest::newRow("runtime folder of this user")
            << "runtime-own" << QByteArray("first") << QByteArray("second");
    }

    void otherUsersNeitherBlockNorFool()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, firstStart);
        QFETCH(QByteArray, secondStart);
        // chown and acting under --uid need root.
        if (::geteuid() != 0)
            QSKIP("needs root to act as two other users");
        QTemporaryDir base;
        // Opened to 0755 so that the two other users can reach the tmp folder inside.
        QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        // Stands for /tmp: everybody may write there, the sticky bit keeps files their owners'.
        const QString tmp = base.filePath(QStringLiteral("tmp"));
        QVERIFY(makeFolder(tmp, 01777, 0));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without XDG_RUNTIME_DIR the holder falls back to TMPDIR; the runtime rows set it again
        // below.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        // With victimUid 47001 this is <tmp>/quorvane-47001, the victim's own per-user folder.
        const QString victimFolder = tmp + QStringLiteral("/quorvane-%1").arg(victimUid);
        const QString sharedLock = tmp + QStringLiteral("/quorvane.lock");
        // Every command runs as otherUid through run(), so files it holds stay held until
        // cleanup(), for the whole time the victim is started.
        const auto other = [&](const QStringList &arguments) {
            return run(QStringList{QStringLiteral("--uid"), QString::number(otherUid)} + arguments,
                       env);
        };

        // Qt's own fallback for a missing runtime folder, taken by the other user first, as
        // anybody may: a program that went by Qt's answer then fell back to the shared path.
        const passwd *account = ::getpwuid(victimUid);
        // If no account exists for victimUid, the name part is empty and the folder is just
        // "runtime-".
        const QString qtFallback = tmp + QStringLiteral("/runtime-") +
                                   (account ? QString::fromLocal8Bit(account->pw_name) : QString());
        QCOMPARE(other({"plant-dir", qtFallback, "700"}), QByteArray("done"));

        if (setup == "shared-held")
            QCOMPARE(other({"plant-file", sharedLock, "666", "hold"}), QByteArray("done"));
        if (setup == "shared-0600")
            QCOMPARE(other({"plant-file", sharedLock, "600"}), QByteArray("done"));
        // The other user takes its own default lock and must win it, answering "first".
        if (setup == "other-runs")
            QCOMPARE(other({"lock", "--default"}), QByteArray("first"));
        if (setup == "squatted-folder") {
            // A folder under the victim's name, owned by the other user, open to everyone, with a
            // held lock inside; both victim starts are expected to fail.
            QCOMPARE(other({"plant-dir", victimFolder, "777"}), QByteArray("done"));
            QCOMPARE(other({"plant-file", victimFolder + "/quorvane.lock", "666", "hold"}),
                     QByteArray("done"));
        }
        if (setup == "squatted-link") {
            QCOMPARE(other({"plant-dir", tmp + "/elsewhere", "777"}), QByteArray("done"));
            // The victim's folder name is a link to a folder the other user owns.
            QCOMPARE(other({"plant-link", victimFolder, tmp + "/elsewhere"}), QByteArray("done"));
        }
        // Where a successful first start must have put its folder; only the runtime-own row moves
        // it.
        QString lockFolder = victimFolder;
        if (setup.startsWith(QLatin1String("runtime-"))) {
            const QString runtime = base.filePath(QStringLiteral("runtime"));
            if (setup == "runtime-open")
                QVERIFY(makeFolder(runtime, 01777, 0));
            else
                QVERIFY(
                    makeFolder(runtime, 0700, int(setup == "runtime-own" ? victimUid : otherUid)));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            if (setup == "runtime-open") {
                // What would trap a program that trusted such a folder.
                const QString planted = runtime + QStringLiteral("/quorvane-%1").arg(victimUid);
                QCOMPARE(other({"plant-dir", planted, "777"}), QByteArray("done"));
                QCOMPARE(other({"plant-file", planted + "/quorvane.lock", "666", "hold"}),
                         QByteArray("done"));
                QCOMPARE(other({"plant-file", runtime + "/quorvane.lock", "666", "hold"}),
                         QByteArray("done"));
            }
            // Only a runtime folder that belongs to the victim is used; the open and other-owned
            // rows expect the fallback under tmp.
            if (setup == "runtime-own")
                lockFolder = runtime + QStringLiteral("/quorvane-%1").arg(victimUid);
        }

        const QStringList victim{QStringLiteral("--uid"), QString::number(victimUid),
                                 QStringLiteral("lock"), QStringLiteral("--default")};
        const QByteArray first = run(victim, env);
        // The first victim start is still held by m_helpers, so this identical second start must
        // find it running.
        const QByteArray second = run(victim, env);
        qInfo("%s | %s", first.constData(), second.constData());
        // Only the expected prefix is compared, so a line that starts with "failed" may carry its
        // reason after it.
        QCOMPARE(first.left(firstStart.size()), firstStart);
        QCOMPARE(second.left(secondStart.size()), secondStart);
        if (firstStart == "first") {
            QCOMPARE(first, firstStart);
            // The lock folder must be a real folder, not a link, owned by the victim with mode
            // 0700, and the file inside must have mode 0600.
            const Stat folder = statOf(lockFolder);
            QVERIFY(folder.isDir);
            QCOMPARE(folder.uid, victimUid);
            QCOMPARE(folder.mode, mode_t(0700));
            const Stat file = statOf(lockFolder + QStringLiteral("/quorvane.lock"));
            QCOMPARE(file.uid, victimUid);
            QCOMPARE(file.mode, mode_t(0600));
        } else {
            // A refusal names the victim's folder in its text.
            QVERIFY(first.contains(victimFolder.toUtf8()));
        }
    }

    // What this user can check alone: a lock is taken only where nothing else can reach it.
    void lockRefusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("setup");
        // why is a fragment expected inside the failure text.
        QTest::addColumn<QString>("why"); // empty when the lock is taken
        QTest::newRow("folder missing: made private") << "missing" << QString();
        QTest::newRow("own folder open to everybody") << "folder-0777" << QStringLiteral("0777");
        QTest::newRow("own folder others may read") << "folder-0755" << QStringLiteral("0755");
        QTest::newRow("folder is a link") << "folder-link" << QStringLiteral("链接");
        QTest::newRow("lock file is a link") << "file-link" << QStringLiteral("链接");
        QTest::newRow("lock file is a folder") << "file-folder" << QStringLiteral("锁文件");
        QTest::newRow("lock file is a pipe") << "file-pipe" << QStringLiteral("不是普通文件");
    }

    void lockRefusesWhatItCannotTrust()
    {
        QFETCH(QString, setup);
        QFETCH(QString, why);
        QTemporaryDir base;
        // Nothing is made for the "missing" row, so InstanceLock must create the folder itself.
        const QString folder = base.filePath(QStringLiteral("quorvane"));
        const QString lock = folder + QStringLiteral("/quorvane.lock");
        const QString real = base.filePath(QStringLiteral("real"));
        if (setup == "folder-0777")
            QVERIFY(makeFolder(folder, 0777));
        if (setup == "folder-0755")
            QVERIFY(makeFolder(folder, 0755));
        if (setup == "folder-link") {
            QVERIFY(makeFolder(real, 0700));
            // folder becomes a symbolic link to the private folder real.
            QVERIFY(QFile::link(real, folder));
        }
        if (setup.startsWith(QLatin1String("file-")))
            QVERIFY(makeFolder(folder, 0700));
        if (setup == "file-link") {
            QFile target(real);
            // Opening for writing creates real as an empty file for the link at lock to point to.
            QVERIFY(target.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(real, lock));
        }
        if (setup == "file-folder")
            QVERIFY(makeFolder(lock, 0700));
        if (setup == "file-pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);

        // Both locks are made on one path in this process, and the second checks it against the
        // first.
        InstanceLock first(lock);
        InstanceLock second(lock);
        QVERIFY(!first.anotherInstanceRunning());
        qInfo("%s", qPrintable(first.failure()));
        // When the lock is taken, the second must see it running; when refused, the second must
        // neither see an instance nor succeed without a failure.
        if (why.isEmpty()) {
            QVERIFY(first.failure().isEmpty());
            QVERIFY(second.anotherInstanceRunning());
            const Stat made = statOf(folder);
            QVERIFY(made.isDir);
            QCOMPARE(made.mode, mode_t(0700));
            QCOMPARE(statOf(lock).mode, mode_t(0600));
        } else {
            QVERIFY(first.failure().contains(why));
            QVERIFY(!second.anotherInstanceRunning());
            QVERIFY(!second.failure().isEmpty());
        }
    }

    void defaultLockPathStaysWithTheUser_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("usesRuntime");
        QTest::newRow("no runtime folder") << "unset" << false;
        QTest::newRow("runtime folder of this user") << "own" << true;
        QTest::newRow("runtime folder open to everybody") << "open" << false;
        QTest::newRow("runtime folder others may read") << "readable" << false;
        QTest::newRow("runtime folder missing") << "missing" << false;
        QTest::newRow("relative runtime folder") << "relative" << false;
    }

    void defaultLockPathStaysWithTheUser()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, usesRuntime);
        QTemporaryDir base;
        const QString tmp = base.filePath(QStringLiteral("tmp"));
        const QString folder = base.filePath(QStringLiteral("runtime"));
        // tmp is owned by the test's own user with mode 0700.
        QVERIFY(makeFolder(tmp, 0700));
        if (runtime == "own")
            QVERIFY(makeFolder(folder, 0700));
        if (runtime == "open")
            QVERIFY(makeFolder(folder, 01777));
        if (runtime == "readable")
            QVERIFY(makeFolder(folder, 0755));
        // The relative row sets the bare word "runtime", which is not an absolute path.
        const QByteArray value =
            runtime == "relative" ? QByteArray("runtime") : QFile::encodeName(folder);
        const EnvironmentGuard tmpdir("TMPDIR", QFile::encodeName(tmp));
        // The unset row clears the variable. Both guards restore the environment when the function
        // returns.
        const EnvironmentGuard xdg("XDG_RUNTIME_DIR", value, runtime != "unset");
        // For example, with euid 1000 and the fallback chosen, the expected path is
        // <base>/tmp/quorvane-1000/quorvane.lock. The missing row names a folder that was never
        // made.
        QCOMPARE(InstanceLock::defaultLockPath(),
                 (usesRuntime ? folder : tmp) +
                     QStringLiteral("/quorvane-%1/quorvane.lock").arg(::geteuid()));
    }

    // The program says why it cannot check, and after OK it starts all the same.
    void programSaysWhenItCannotCheck()
    {
        const QString lockFolder =
            m_runtime.filePath(QStringLiteral("quorvane-%1").arg(::geteuid()));
        // A lock folder open to everyone, so the program's lock refuses it. The scope guard
        // removes it even when a check fails.
        QVERIFY(makeFolder(lockFolder, 0777));
        const auto removeFolder = qScopeGuard([&] { QDir(lockFolder).removeRecursively(); });
        // The title is anchored at both ends, so only a window named exactly the program title
        // matches.
        const QString title =
            QStringLiteral("^") + QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("$");
        auto program = startProgram();
        QVERIFY(program->waitForStarted());
        QStringList box;
        // The assignment inside the condition keeps the ids once the box appears.
        QTRY_VERIFY_WITH_TIMEOUT(!(box = windowsOf(*program, title)).isEmpty(), 20000);
        // While the box is up, no window with that other title is shown yet.
        QVERIFY(windowsOf(*program, QStringLiteral("检测网络是否连通")).isEmpty());
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box.first()});
        // Return answers the activated box with its default button.
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // The box goes and the program's own windows come: the check, then the console.
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(*program, title).contains(box.first()), 20000);
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(hasShownAWindow(*program, shown), 20000);
        QCOMPARE(program->state(), QProcess::Running);
        program->kill();
        program->waitForFinished(5000);
    }

    // The second start shows its box above the first's windows (two starts at once left it
    // behind the winner's console), ends after OK or, left alone, by itself, and the first
    // goes on untouched.
    void programRefusesSecondStart_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered with OK") << true;
        QTest::newRow("left alone") << false;
    }
    void programRefusesSecondStart()
    {
        QFETCH(bool, answered);
        const QString title =
            QStringLiteral("^") + QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("$");
        auto first = startProgram();
        QVERIFY(first->waitForStarted());
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(hasShownAWindow(*first, shown), 20000);
        // The operator works in another program, which the window manager would give the
        // keyboard back to when the box goes.
        QProcess other;
        other.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-title"), QStringLiteral("another program"),
                     QStringLiteral("typing here")});
        QVERIFY(other.waitForStarted());
        const auto endOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(5000);
        });
        // xmessage names no process id on its window.
        QString otherWindow;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(otherWindow =
                  xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^another program$")}))
                 .isEmpty(),
            10000);
        // The keyboard is in the other program when the second start begins.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherWindow});

        auto second = startProgram();
        QVERIFY(second->waitForStarted());
        QStringList box;
        // The box of the second start.
        QTRY_VERIFY_WITH_TIMEOUT(!(box = windowsOf(*second, title)).isEmpty(), 20000);
        QCOMPARE(second->state(), QProcess::Running);
        // The first instance shows no window with that title, so the box found belongs only to the
        // second.
        QVERIFY(windowsOf(*first, title).isEmpty());
        QProcess xprop;
        // xprop prints the window's _NET_WM_STATE, which must include the ABOVE flag.
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), box.first(), QStringLiteral("_NET_WM_STATE")});
        QVERIFY(xprop.waitForFinished(10000));
        const QByteArray state = xprop.readAllStandardOutput();
        QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), state.constData());

        if (answered) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box.first()});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QVERIFY(second->waitForFinished(10000));
            // The running program's window comes up with the keyboard: the one way back to a
            // hidden console that every desktop offers to the keyboard.
            const QString firstPid = QString::number(first->processId());
            // After OK, the active window must belong to the first instance.
            QTRY_COMPARE_WITH_TIMEOUT(
                xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")}),
                firstPid, 10000);
        } else {
            // Left alone, the second start must end by itself within its notice time plus a 10 s
            // margin.
            QVERIFY(second->waitForFinished(modMain::secondStartNoticeMs + 10000));
        }
        // Either way it ends normally with code 0 while the first keeps running.
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);

        first->kill();
        first->waitForFinished(5000);
    }
};

// The test needs no GUI application of its own; every window checked belongs to a child process.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
