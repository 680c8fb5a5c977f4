/*
 * Tests where the program keeps its INI settings: SettingsLocation::choose keeps the program
 * folder while it is writable, and otherwise picks a per-user folder under a configuration home,
 * into which it copies the program folder's file once. modQuorvane::loadSettings then reads from
 * the chosen folder. Each test builds a Layout, writes the shipped GBK file, and sets the program
 * folder's write bits. It then calls choose directly, or runs modMain::Main over fakes through
 * Start, and checks the file used, its bytes and modes, and the messages shown. Rows that hand
 * files to other IDs, take other users' IDs or mount tmpfs need root and are skipped without it.
 */
#include "app/modMain.h"
#include "settings/GbkCodec.h"
#include "settings/IniSnapshot.h"
#include "settings/SettingsLoad.h"
#include "settings/SettingsLocation.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogRules.h"

#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "platform/InstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Reports no other instance and no failure, so every Start gets past the single-instance check.
class FakeInstanceGuard final : public IInstanceGuard
{
public:
    bool anotherInstanceRunning() override { return false; }
    QString failure() const override { return {}; }
};

// As a package lays it out: GBK, CRLF, a Chinese name.
const QByteArray kShipped = "[Quorvane]\r\n"
                            "msgRing=0\r\n"
                            "msgTime=5\r\n"
                            "callRing=0\r\n"
                            "systemID=1000\r\n"
                            "username=" +
                            GbkCodec::encode(QStringLiteral("客服")) +
                            "\r\n"
                            "intCheckCount=3\r\n"
                            "msgCound=3\r\n"
                            "ringCount=3\r\n";

// The section name used when tests save values with cIniFile::WriteFile the way the dialog would.
const QString kSection = QStringLiteral("Quorvane");

// An unopenable file yields a marker rather than empty bytes, so a missing file never compares
// equal to an expected empty one, as in the row that keeps an operator's empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Succeeds only when the whole buffer was written; callers wrap it in QVERIFY.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Permission bits (setuid, setgid and sticky included) and the owning UID of one path.
struct Mode
{
    uint permissions = 0;
    uint owner = 0;
};

// lstat reports a symlink's own mode rather than its target's. A failed lstat gives 0xffff for
// both fields, which matches no mode a test expects, such as 0600 or 0700.
Mode modeOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {0xffff, 0xffff};
    return {uint(st.st_mode & 07777), uint(st.st_uid)};
}

// A program folder and homes under one temporary folder that other users may pass through.
// One start of the program over fakes, as far as the check window, with what it showed.
struct Start
{
    FakeInstanceGuard guard;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    cIniFile ini;
    AppSettings settings;
    // Set by the callback handed to Main, so a test can see that the start reached the check
    // window.
    bool checkShown = false;

    // Main gets references to the fakes, the INI object and the settings; after it returns, tests
    // read those members to see what it loaded, showed and asked to exit.
    void run(const QString &program)
    {
        modMain::Main(
            {guard, boxes, process, ini, settings, program, [this] { checkShown = true; }});
    }
};

struct Layout
{
    QTemporaryDir dir;
    QString program;

    // The temporary folder is opened to 0755, and the program folder lib/quorvane is made below it
    // with any missing parents.
    Layout()
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        program = dir.filePath(QStringLiteral("lib/quorvane"));
        QDir().mkpath(program);
    }
    // Restores the write bits so that the temporary folder's cleanup can delete the program
    // folder's file; a 0555 folder blocks removing its entries.
    ~Layout() { setProgramWritable(true); }

    QString programFile() const { return modQuorvane::settingsPath(program); }
    QString home(const QString &name) const { return dir.filePath(name); }
    // The per-user settings file for a given configuration home, built the same way choose builds
    // its folder.
    QString userFile(const QString &configHome) const
    {
        return modQuorvane::settingsPath(SettingsLocation::userFolder(configHome));
    }
    // Write bits off: nobody but root may write it, and root's check reads the owner's bit.
    void setProgramWritable(bool writable) const
    {
        ::chmod(QFile::encodeName(program).constData(), writable ? 0755 : 0555);
    }
};

// Runs work in a thread of its own that has taken the user and group IDs uid (when it is not
// this process's own), so that it meets the file system exactly as that user would. The
// IDs are changed with the raw system calls: glibc would change every thread of the process.
bool runAs(uid_t uid, const std::function<void()> &work)
{
    // Stays false when any ID change fails, so runAs returns false and the caller's QVERIFY fails
    // instead of the work running as the wrong user.
    bool ran = false;
    std::thread thread([&] {
        // Supplementary groups are cleared first and the group ID is set before the user ID,
        // because once the thread gives up its root UID it can no longer change its groups.
        if (uid != ::geteuid() && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                                   ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                                   ::syscall(SYS_setresuid, uid, uid, uid) != 0))
            return;
        ran = true;
        work();
    });
    // Joined before returning, so the captured references stay valid and ran is read only after
    // the thread has finished.
    thread.join();
    return ran;
}

// IDs that no account on this machine holds, so that nothing of a real user is touched.
uid_t unusedUid(uid_t from)
{
    // Steps upward until getpwuid finds no account; if 62000 were taken and 62001 free, 62001 is
    // returned.
    uid_t uid = from;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

} // namespace

class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("programFile");
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QByteArray>("userFileBefore");
        QTest::addColumn<bool>("usesOwnFile");
        QTest::addColumn<QByteArray>("userFileAfter");

        // A null array stands for "no user file", before or after; QByteArray("") is non-null, so
        // the empty-file row stays distinct from it.
        const QByteArray none;
        const QByteArray own = "[Quorvane]\nsystemID=4321\n";
        // With a writable program folder, choose must keep it and create no user folder at all.
        QTest::newRow("program folder writable: its file, as always")
            << true << true << "home/.config" << none << false << none;
        QTest::newRow("first start: a copy of the program folder's file")
            << false << true << "home/.config" << none << true << kShipped;
        // None of fresh/a/b exists yet, so choose has to create every folder down to the user
        // folder.
        QTest::newRow("first start without a configuration folder yet")
            << false << true << "fresh/a/b" << none << true << kShipped;
        QTest::newRow("later start: the operator's file as it is")
            << false << true << "home/.config" << own << true << own;
        QTest::newRow("later start: even an empty file of the operator's")
            << false << true << "home/.config" << QByteArray("") << true << QByteArray("");
        // Without a program folder file there is nothing to copy, so the program folder stays
        // chosen and no user folder is made.
        QTest::newRow("nothing to copy: the program folder's file, named by the load")
            << false << false << "home/.config" << none << false << none;
    }

    void choice()
    {
        QFETCH(bool, programWritable);
        QFETCH(bool, programFile);
        QFETCH(QString, configHome);
        QFETCH(QByteArray, userFileBefore);
        QFETCH(bool, usesOwnFile);
        QFETCH(QByteArray, userFileAfter);

        Layout layout;
        const QString config = layout.home(configHome);
        const QString userFile = layout.userFile(config);
        // Files are written before the program folder loses its write bits; in the reverse order
        // writeBytes would fail on the 0555 folder.
        if (programFile)
            QVERIFY(writeBytes(layout.programFile(), kShipped));
        if (!userFileBefore.isNull()) {
            QVERIFY(QDir().mkpath(QFileInfo(userFile).path()));
            QVERIFY(writeBytes(userFile, userFileBefore));
        }
        layout.setProgramWritable(programWritable);

        const SettingsLocation::Choice choice = SettingsLocation::choose(layout.program, config);

        // The chosen folder is the user folder exactly when the row expects the operator's own
        // file.
        QCOMPARE(choice.folder,
                 usesOwnFile ? SettingsLocation::userFolder(config) : layout.program);
        QVERIFY(choice.failedCopy.isEmpty());
        // A null expected file means the user folder must not have been created.
        if (userFileAfter.isNull()) {
            QVERIFY(!QFileInfo::exists(SettingsLocation::userFolder(config)));
        } else {
            QCOMPARE(readBytes(userFile), userFileAfter);
        }
        // The program folder's file is left byte for byte as shipped in every row that has one.
        if (programFile)
            QCOMPARE(readBytes(layout.programFile()), kShipped);
        // These checks apply only where choose made the copy itself, not where an operator's file
        // already existed.
        if (usesOwnFile && userFileBefore.isNull()) {
            QCOMPARE(modeOf(userFile).permissions, 0600u);
            // Each folder the start had to make is the operator's alone.
            for (QString folder = QFileInfo(userFile).path(); folder != layout.dir.path();
                 folder = QFileInfo(folder).path())
                QCOMPARE(modeOf(folder).permissions, 0700u);
            // Only the INI file remains in the user folder; no temporary file from the copy is
            // left behind.
            QCOMPARE(QDir(QFileInfo(userFile).path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{QStringLiteral("quorvane.ini")});
        }
    }

    // A folder or file that another user owns or may write is refused, as ssh refuses its
    // own, and the start says why with the path; the program folder's values serve.
    void refused_data()
    {
        QTest::addColumn<QString>("part"); // which one is not the operator's alone
        // Mode given to the chosen part after the known-good setup below.
        QTest::addColumn<uint>("mode");
        // When set, the part is also given to an unused UID.
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("refused");

        QTest::newRow("folder made 0777") << "folder" << 0777u << false << true;
        QTest::newRow("folder writable by its group") << "folder" << 0770u << false << true;
        QTest::newRow("folder sticky and open to all") << "folder" << 01777u << false << true;
        QTest::newRow("file writable by all") << "file" << 0666u << false << true;
        QTest::newRow("file writable by its group") << "file" << 0620u << false << true;
        QTest::newRow("configuration folder made 0777") << "config" << 0777u << false << true;
        QTest::newRow("folder of another user") << "folder" << 0700u << true << true;
        QTest::newRow("file of another user") << "file" << 0600u << true << true;
        QTest::newRow("configuration folder of another user") << "config" << 0755u << true << true;
        // Readable by others but writable only by its owner is accepted.
        QTest::newRow("own folder open to read") << "folder" << 0755u << false << false;
        QTest::newRow("own file open to read") << "file" << 0644u << false << false;
    }

    void refused()
    {
        QFETCH(QString, part);
        QFETCH(uint, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, refused);
        // chown to a UID other than one's own needs root.
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");

        Layout layout;
        QVERIFY(writeBytes(layout.programFile(), kShipped));
        layout.setProgramWritable(false);
        const QString config = layout.home(QStringLiteral("home/.config"));
        const QString folder = SettingsLocation::userFolder(config);
        const QString userFile = layout.userFile(config);
        // Before the row's change, configuration folder, user folder and file are 0700/0600 and
        // owned by this account, so each row differs in one part only.
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(config).constData(), 0700);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QVERIFY(writeBytes(userFile, "[Quorvane]\nsystemID=6666\n"));
        ::chmod(QFile::encodeName(userFile).constData(), 0600);
        const QString path = part == QLatin1String("file")     ? userFile
                             : part == QLatin1String("folder") ? folder
                                                               : config;
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
        if (otherOwner) {
            // Search starts at 62000 so the owner is an ID no account holds.
            const uid_t other = unusedUid(62000);
            QVERIFY(::chown(QFile::encodeName(path).constData(), other, other) == 0);
        }
        // Main finds the configuration home through this variable; the guard removes it even when
        // a check fails.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });

        Start start;
        start.run(layout.program);
        // Binds Start's six fields in declaration order.
        auto &[guard, boxes, process, ini, settings, checkShown] = start;
        Q_UNUSED(guard);

        // Refused or not, the start goes on to the check window without asking to exit.
        QVERIFY(checkShown);
        QVERIFY(process.exits.isEmpty());
        // Accepted rows read the operator's systemID 6666.
        if (!refused) {
            QCOMPARE(ini.iniFile(), userFile);
            QCOMPARE(settings.systemID, qint16(6666));
            return;
        }
        // Refused rows fall back to the program folder's file: systemID 1000 and the GBK-decoded
        // name.
        QCOMPARE(ini.iniFile(), layout.programFile());
        QCOMPARE(settings.systemID, qint16(1000));
        QCOMPARE(settings.username, QStringLiteral("客服"));
        // Exactly one warning, whose text comes from refusedText for the path and owner flag.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
        QCOMPARE(boxes.shown.first().text,
                 SettingsLocation::refusedText(path, otherOwner, layout.programFile()));
        QVERIFY(boxes.shown.first().text.contains(path));
        // Nothing of the refused place is touched.
        QCOMPARE(readBytes(userFile), QByteArray("[Quorvane]\nsystemID=6666\n"));
    }

    // The copy is made once: what the operator saved outlives a new program folder file.
    void laterStartDoesNotCopyAgain()
    {
        Layout layout;
        const QString config = layout.home(QStringLiteral("home/.config"));
        QVERIFY(writeBytes(layout.programFile(), kShipped));
        layout.setProgramWritable(false);

        cIniFile ini;
        AppSettings settings;
        // The first choose copies the shipped file into the user folder; loadSettings returns an
        // empty result when it loads without problems.
        const auto first = SettingsLocation::choose(layout.program, config);
        QVERIFY(modQuorvane::loadSettings(ini, settings, first.folder).isEmpty());
        QCOMPARE(ini.iniFile(), layout.userFile(config));
        // Saves an ID and name as the dialog would, into the file just loaded.
        QVERIFY(ini.WriteFile(kSection, {{QStringLiteral("systemID"), QStringLiteral("2345")},
                                         {QStringLiteral("username"), QStringLiteral("值班")}}));

        // Write bits are given back only to replace the shipped file with systemID 1111, then
        // taken away again.
        layout.setProgramWritable(true);
        QVERIFY(writeBytes(layout.programFile(), QByteArray(kShipped).replace("1000", "1111")));
        layout.setProgramWritable(false);

        // The second choose must keep the user folder and leave the operator's 2345 in place
        // rather than copying 1111 over it.
        const auto second = SettingsLocation::choose(layout.program, config);
        QCOMPARE(second.folder, first.folder);
        QVERIFY(modQuorvane::loadSettings(ini, settings, second.folder).isEmpty());
        QCOMPARE(settings.systemID, qint16(2345));
        QCOMPARE(settings.username, QStringLiteral("值班"));
        // msgTime 5 still comes from the shipped lines that the copy carried into the user file.
        QCOMPARE(settings.msgTime, qint16(5));
        // Written as the program folder's file would be: GBK, its line ends, its other lines.
        const QByteArray saved = readBytes(layout.userFile(config));
        QVERIFY(saved.contains("username=" + GbkCodec::encode(QStringLiteral("值班")) + "\r\n"));
        QVERIFY(saved.endsWith("ringCount=3\r\n"));
        QCOMPARE(modeOf(layout.userFile(config)).permissions, 0600u);
    }

    // Two operators of one machine start the one installed program; each keeps their own ID
    // and name. Without root, two configuration folders of this account stand in for them.
    void twoOperators_data()
    {
        QTest::addColumn<bool>("realUsers");
        QTest::newRow("two configuration folders") << false;
        QTest::newRow("two users") << true;
    }

    void twoOperators()
    {
        QFETCH(bool, realUsers);
        if (realUsers && ::geteuid() != 0)
            QSKIP("taking another user's IDs needs root");

        Layout layout;
        QVERIFY(writeBytes(layout.programFile(), kShipped));
        // Real users meet the folder as the package installs it, root's with mode 0755; for
        // this account alone its write bits go.
        layout.setProgramWritable(realUsers);

        struct Operator
        {
            uid_t uid;
            QString configHome;
            QString id;
            QString name;
        };
        // With real users, two unused UIDs, the second searched from first+1 so the two differ;
        // otherwise both are this account and only their configuration homes differ.
        const uid_t first = realUsers ? unusedUid(61000) : ::geteuid();
        const uid_t second = realUsers ? unusedUid(first + 1) : ::geteuid();
        const QList<Operator> operators = {{first, layout.home(QStringLiteral("a/.config")),
                                            QStringLiteral("1201"), QStringLiteral("甲")},
                                           {second, layout.home(QStringLiteral("b/.config")),
                                            QStringLiteral("1202"), QStringLiteral("乙")}};
        // Each home is made 0700 and owned by its operator, so neither operator can enter the
        // other's.
        for (const Operator &op : operators) {
            const QString home = QFileInfo(op.configHome).path();
            QVERIFY(QDir().mkpath(home));
            QVERIFY(::chown(QFile::encodeName(home).constData(), op.uid, op.uid) == 0);
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        }

        // Each starts, saves their ID and name as the dialog does, and starts again.
        for (const Operator &op : operators) {
            QString firstFolder;
            bool saved = false;
            // The whole start and save run under the operator's IDs; QVERIFY fails if those IDs
            // could not be taken.
            QVERIFY(runAs(op.uid, [&] {
                cIniFile ini;
                AppSettings settings;
                firstFolder = SettingsLocation::choose(layout.program, op.configHome).folder;
                modQuorvane::loadSettings(ini, settings, firstFolder);
                saved = ini.WriteFile(kSection, {{QStringLiteral("systemID"), op.id},
                                                 {QStringLiteral("username"), op.name}});
            }));
            QCOMPARE(firstFolder, SettingsLocation::userFolder(op.configHome));
            QVERIFY(saved);
        }
        // A second pass loads into fresh settings, so the values seen are those saved on disk for
        // each operator.
        for (const Operator &op : operators) {
            AppSettings settings;
            QString file;
            QVERIFY(runAs(op.uid, [&] {
                cIniFile ini;
                modQuorvane::loadSettings(
                    ini, settings, SettingsLocation::choose(layout.program, op.configHome).folder);
                file = ini.iniFile();
            }));
            QCOMPARE(file, layout.userFile(op.configHome));
            // The saved text ID converts back, e.g. "1201" to 1201.
            QCOMPARE(settings.systemID, qint16(op.id.toShort()));
            QCOMPARE(settings.username, op.name);
            QCOMPARE(settings.msgTime, qint16(5));
            QCOMPARE(modeOf(file).permissions, 0600u);
            // The file belongs to the operator who made it, not to the process's own account.
            QCOMPARE(modeOf(file).owner, uint(op.uid));
            QCOMPARE(modeOf(QFileInfo(file).path()).permissions, 0700u);
        }
        QCOMPARE(readBytes(layout.programFile()), kShipped);

        if (realUsers) {
            // Neither reads the other's file.
            IniSnapshot other = IniSnapshot::read(QString());
            // The second operator tries the first operator's file; the 0700 home blocks the way,
            // so the read reports Unreadable.
            QVERIFY(runAs(second, [&] {
                other = IniSnapshot::read(layout.userFile(operators.first().configHome));
            }));
            QCOMPARE(other.problem(), IniSnapshot::Problem::Unreadable);
            // Root is judged by the owner's write bit, as the store judges it: with the bit
            // on, the program folder's file is root's settings file, as it always was.
            QCOMPARE(
                SettingsLocation::choose(layout.program, layout.home(QStringLiteral("r"))).folder,
                layout.program);
        }
    }

    // A copy that cannot be made is said, with its path, and the program goes on with the
    // program folder's values; nothing half made is left behind.
    void failedCopy_data()
    {
        QTest::addColumn<QString>("home");
        QTest::newRow("configuration folder is a file") << "file";
        QTest::newRow("read-only home") << "read-only";
        QTest::newRow("full home") << "full";
    }

    void failedCopy()
    {
        QFETCH(QString, home);
        if (home == QLatin1String("full") && ::geteuid() != 0)
            QSKIP("a small tmpfs needs root to be mounted");

        Layout layout;
        QVERIFY(writeBytes(layout.programFile(), kShipped));
        layout.setProgramWritable(false);
        const QString homeFolder = layout.home(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(homeFolder));
        const QString config = homeFolder + QStringLiteral("/.config");
        // A regular file in the configuration home's place makes creating the user folder fail.
        if (home == QLatin1String("file"))
            QVERIFY(writeBytes(config, "not a folder"));
        // Gives the owner's bits back to the home folder, so that the temporary folder can be
        // removed after the read-only row.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(homeFolder,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });

        Start start;
        auto &[guard, boxes, process, ini, settings, checkShown] = start;
        Q_UNUSED(guard);
        Q_UNUSED(checkShown);
        QStringList leftBehind;
        QString setUpError;
        // Mounts stay in this thread's own namespace and go with it.
        const bool mountsHome = home == QLatin1String("full") ||
                                (home == QLatin1String("read-only") && ::geteuid() == 0);
        // Root ignores permission bits, so for root a read-only home takes a read-only mount;
        // without root, removing the write bits is enough.
        std::thread thread([&] {
            const QByteArray point = QFile::encodeName(homeFolder);
            if (mountsHome) {
                // A private mount namespace, with "/" made private recursively, keeps the tmpfs
                // from showing in the rest of the system.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    setUpError = QString::fromLocal8Bit(std::strerror(errno));
                    return;
                }
                const bool readOnly = home == QLatin1String("read-only");
                // A 64 KiB tmpfs over the home folder, mounted read-only for that row.
                if (::mount("tmpfs", point.constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
                            "size=64k,mode=0755") != 0) {
                    setUpError = QString::fromLocal8Bit(std::strerror(errno));
                    return;
                }
                if (!readOnly) {
                    // The folders still fit; the file does not.
                    QDir().mkpath(config);
                    QFile filler(QDir(homeFolder).filePath(QStringLiteral("filler")));
                    filler.open(QIODevice::WriteOnly);
                    // Writes 4096-byte blocks until a write or flush fails, so the filesystem is
                    // left full.
                    while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
                    }
                }
            } else if (home == QLatin1String("read-only")) {
                QFile::setPermissions(homeFolder, QFile::ReadOwner | QFile::ExeOwner);
            }
            // Main runs in this thread so that it sees the mount.
            start.run(layout.program);
            // The user folder is listed inside the thread, while the mount it lies on is still
            // visible.
            QDir folder(SettingsLocation::userFolder(config));
            leftBehind = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        });
        thread.join();
        // A failed unshare or mount is reported with its error text rather than as an unexplained
        // failure below.
        QVERIFY2(setUpError.isEmpty(), qPrintable(setUpError));

        // One warning, from saveFailedText, naming the user file that could not be written.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text,
                 SettingsDialogRules::saveFailedText(layout.userFile(config)));
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
        QVERIFY(process.exits.isEmpty());
        // The start falls back to the program folder's file and its values.
        QCOMPARE(ini.iniFile(), layout.programFile());
        QCOMPARE(settings.systemID, qint16(1000));
        QCOMPARE(settings.username, QStringLiteral("客服"));
        QCOMPARE(leftBehind, QStringList());
    }

    // The start's warnings name the file actually used.
    void startNamesTheOperatorsFile()
    {
        Layout layout;
        // A msgTime value that cannot be read is shipped; the copy carries it into the user file,
        // so the warning must come from there.
        QVERIFY(writeBytes(layout.programFile(),
                           QByteArray(kShipped).replace("msgTime=5", "msgTime=soon")));
        layout.setProgramWritable(false);
        const QString config = layout.home(QStringLiteral("home/.config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });

        Start start;
        start.run(layout.program);
        auto &[guard, boxes, process, ini, settings, checkShown] = start;
        Q_UNUSED(guard);
        QVERIFY(checkShown);
        QCOMPARE(ini.iniFile(), layout.userFile(config));
        QCOMPARE(settings.username, QStringLiteral("客服"));
        // The single warning names the user file and the field that failed.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(
            boxes.shown.first().text,
            modQuorvane::settingsWarning(layout.userFile(config), {QStringLiteral("msgTime")}));
    }
};

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
