/*
 * Tests how the start reads its settings. modQuorvane::loadSettings fills AppSettings from the ini
 * file and returns the names of the numeric keys it could not use. modMain::Main runs the start
 * against fakes for the instance guard, the message boxes and process exits, with callbacks for
 * the check window and the running window. Each case writes the file into one shared temporary
 * folder after init has removed it. The cases cover number parsing, trimming, a byte-order mark,
 * unusable files, the instance check and the question for the operator's own account.
 */
#include "app/modMain.h"
#include "buildconfig.h"
#include "settings/GbkCodec.h"
#include "settings/IniSnapshot.h"
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogRules.h"

#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "platform/InstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for the single-instance check. another and failed set what the start sees, asks counts
// requests to the running program, and shower keeps the handler registered for later starts.
class FakeInstanceGuard final : public IInstanceGuard
{
public:
    bool anotherInstanceRunning() override { return another; }
    QString failure() const override { return failed; }
    // This always reports success, so the test sees only whether Main asked.
    bool askRunningToShow() override
    {
        ++asks;
        return true;
    }
    void onShowAsked(std::function<void()> show) override { shower = std::move(show); }
    bool another = false;
    QString failed;
    int asks = 0;
    std::function<void()> shower;
};

// Counts the times a file is opened, as the kernel reports them.
class OpenCounter
{
public:
    // Opens a non-blocking inotify instance that watches only IN_OPEN on the path. m_ready is
    // false if either call fails. Watching starts here, so opens made before construction are not
    // counted.
    explicit OpenCounter(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_ready(m_fd >= 0 &&
                  ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0)
    {}
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isReady() const { return m_ready; }
    // Drains every queued event. On the non-blocking descriptor, read fails once the queue is
    // empty, and that ends the loop. Each call counts only the opens since the last call.
    int opens()
    {
        int count = 0;
        // alignas lets the inotify_event headers be read in place from the buffer.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                count += (event->mask & IN_OPEN) != 0;
                // Each record is a fixed header followed by len bytes of name, so the offset steps
                // over both.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    // This is negative when inotify_init1 failed, and the destructor closes it only otherwise.
    int m_fd;
    bool m_ready;
};

// A file with every key the load uses, with CRLF line endings. Cases copy it and replace one
// key=value pair to vary a single setting.
const QByteArray kComplete = "[Quorvane]\r\n"
                             "msgRing=2\r\n"
                             "msgTime=5\r\n"
                             "callRing=1\r\n"
                             "systemID=1234\r\n"
                             "username=abc\r\n"
                             "intCheckCount=3\r\n"
                             "msgCound=3\r\n"
                             "ringCount=3\r\n";

} // namespace

class TestSettingsLoad : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // QVERIFY here returns only from this helper. The calling case goes on, but QTest keeps the
    // failure.
    void writeSettings(const QByteArray &content)
    {
        QFile file(modQuorvane::settingsPath(m_dir.path()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void init() { QFile::remove(modQuorvane::settingsPath(m_dir.path())); }

    void completeFile()
    {
        writeSettings(kComplete);
        // lastStatus and lastMessage are set first, to show that the load leaves them untouched.
        AppSettings settings;
        settings.lastStatus = 2;
        settings.lastMessage = QStringLiteral("kept");
        cIniFile ini;
        QVERIFY(modQuorvane::loadSettings(ini, settings, m_dir.path()).isEmpty());
        QCOMPARE(ini.iniFile(), m_dir.path() + QStringLiteral("/quorvane.ini"));
        // host comes from the build configuration, not from the file.
        QCOMPARE(settings.host, QString::fromUtf8(buildconfig::serviceHost));
        QCOMPARE(settings.msgRing, QStringLiteral("2"));
        QCOMPARE(settings.msgTime, qint16(5));
        QCOMPARE(settings.callRing, QStringLiteral("1"));
        QCOMPARE(settings.systemID, qint16(1234));
        QCOMPARE(settings.username, QStringLiteral("abc"));
        QCOMPARE(settings.intCheckCount, qint16(3));
        // The page state is the status poll's alone.
        QCOMPARE(settings.lastStatus, qint16(2));
        QCOMPARE(settings.lastMessage, QStringLiteral("kept"));
    }

    // A usable number is a decimal integer within qint16 range, after ASCII blanks and tabs are
    // stripped from both ends. Anything else, including empty text, sets the value to 0 and names
    // the key. For example, 32768 gives 0, even though systemID started at 99.
    void numbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("usable");
        QTest::newRow("blanks at both ends") << QByteArray("  1234\t ") << 1234 << true;
        QTest::newRow("lowest") << QByteArray("-32768") << -32768 << true;
        QTest::newRow("highest") << QByteArray("32767") << 32767 << true;
        QTest::newRow("one past highest") << QByteArray("32768") << 0 << false;
        QTest::newRow("one past lowest") << QByteArray("-32769") << 0 << false;
        QTest::newRow("empty") << QByteArray("") << 0 << false;
        QTest::newRow("letters") << QByteArray("12a") << 0 << false;
        QTest::newRow("fraction") << QByteArray("1.5") << 0 << false;
        QTest::newRow("hex") << QByteArray("0x10") << 0 << false;
        QTest::newRow("tab after") << QByteArray("7\t") << 7 << true;
        // GBK for the ideographic blank U+3000: not a blank of the store's.
        QTest::newRow("ideographic blank before") << QByteArray("\xa1\xa1"
                                                                "7")
                                                  << 0 << false;
        QTest::newRow("ideographic blank after") << QByteArray("7\xa1\xa1") << 0 << false;
    }

    void numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QFETCH(bool, usable);
        // Only systemID changes and all other keys stay valid, so the bad list can hold systemID
        // alone.
        writeSettings(QByteArray(kComplete).replace("systemID=1234", "systemID=" + text));
        AppSettings settings;
        settings.systemID = 99;
        cIniFile ini;
        const QStringList bad = modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(settings.systemID, qint16(expected));
        QCOMPARE(bad, usable ? QStringList() : QStringList{QStringLiteral("systemID")});

        // The settings dialog reads its counts by the same rule as the start reads numbers.
        writeSettings(QByteArray(kComplete).replace("msgCound=3", "msgCound=" + text));
        // GetFile reads the rewritten file through the ini that loadSettings pointed at it. The
        // dialog lists that many message sounds, or none when the count is unusable or not
        // positive.
        const QString count = ini.GetFile(QStringLiteral("Quorvane"), QStringLiteral("msgCound"));
        QCOMPARE(SettingsDialogRules::messageSounds(count).size(),
                 usable && expected > 0 ? expected : 0);
    }

    void missingFile()
    {
        AppSettings settings;
        settings.username = QStringLiteral("stale");
        cIniFile ini;
        // With no file, every string comes out empty, every number 0, and msgTime, systemID and
        // intCheckCount are reported in that order.
        const QStringList bad = modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(bad, (QStringList{QStringLiteral("msgTime"), QStringLiteral("systemID"),
                                   QStringLiteral("intCheckCount")}));
        QVERIFY(settings.username.isEmpty());
        QVERIFY(settings.msgRing.isEmpty());
        QCOMPARE(settings.intCheckCount, qint16(0));
    }

    // Only the ordinary blank goes from the ends of a value: the name saved is the name sent.
    void savedNameIsTheNameLoaded_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("ideographic blank at the end")
            << QStringLiteral("客服\u3000") << QStringLiteral("客服\u3000");
        QTest::newRow("ideographic blank at the front")
            << QStringLiteral("\u3000客服") << QStringLiteral("\u3000客服");
        QTest::newRow("tabs at both ends")
            << QStringLiteral("\tabc\t") << QStringLiteral("\tabc\t");
        QTest::newRow("ordinary blanks at both ends go")
            << QStringLiteral("  abc ") << QStringLiteral("abc");
        QTest::newRow("blanks outside a tab")
            << QStringLiteral(" \tabc\t ") << QStringLiteral("\tabc\t");
    }

    // The same padded value goes into username and msgRing, showing that both string fields are
    // trimmed alike.
    void savedNameIsTheNameLoaded()
    {
        QFETCH(QString, saved);
        QFETCH(QString, loaded);
        writeSettings(kComplete);
        cIniFile ini;
        ini.setIniFile(modQuorvane::settingsPath(m_dir.path()));
        // WriteFile stores the value with its blanks in place, so the load alone decides what gets
        // stripped.
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), {{QStringLiteral("username"), saved},
                                                           {QStringLiteral("msgRing"), saved}}));
        AppSettings settings;
        QVERIFY(modQuorvane::loadSettings(ini, settings, m_dir.path()).isEmpty());
        QCOMPARE(settings.username, loaded);
        QCOMPARE(settings.msgRing, loaded);
    }

    // However many keys it wants, a load goes to the file once.
    void loadReadsTheFileOnce()
    {
        // The file is written before the counter starts watching, so that write's own open is not
        // counted.
        writeSettings(kComplete);
        OpenCounter counter(modQuorvane::settingsPath(m_dir.path()));
        QVERIFY(counter.isReady());
        AppSettings settings;
        cIniFile ini;
        QVERIFY(modQuorvane::loadSettings(ini, settings, m_dir.path()).isEmpty());
        QCOMPARE(settings.username, QStringLiteral("abc"));
        // One open serves every key, so the load reads the file once and not once per key.
        QCOMPARE(counter.opens(), 1);
    }

    // An editor that saves with a UTF-8 byte-order mark must not hide the first section.
    void fileWithByteOrderMark()
    {
        // The name is written as UTF-8 behind the mark, and the load must read it back as the same
        // characters.
        writeSettings(QByteArray("\xEF\xBB\xBF") +
                      QByteArray(kComplete).replace("username=abc",
                                                    "username=" + QStringLiteral("客服").toUtf8()));
        AppSettings settings;
        cIniFile ini;
        QVERIFY(modQuorvane::loadSettings(ini, settings, m_dir.path()).isEmpty());
        QCOMPARE(settings.msgRing, QStringLiteral("2"));
        QCOMPARE(settings.username, QStringLiteral("客服"));
        // A write after such a load keeps the mark at the start and updates the existing section,
        // instead of adding a second [Quorvane].
        QVERIFY(ini.WriteFile(QStringLiteral("Quorvane"), QStringLiteral("systemID"),
                              QStringLiteral("77")));
        QFile file(ini.iniFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        QVERIFY(after.startsWith("\xEF\xBB\xBF[Quorvane]"));
        QCOMPARE(after.count("[Quorvane]"), 1);
        // The reload sees 77, so the write landed in the section the load reads.
        modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(settings.systemID, qint16(77));
    }

    // The start is not held, whatever the settings path leads to, and says what is wrong.
    void unusableFileIsNamedAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("pipe") << "pipe" << QStringLiteral("管道");
        QTest::newRow("link to /dev/zero") << "zero" << QStringLiteral("设备文件");
        QTest::newRow("folder") << "folder" << QStringLiteral("文件夹");
        QTest::newRow("over the size limit") << "big" << QStringLiteral("上限");
        QTest::newRow("missing") << "missing" << QStringLiteral("不存在");
    }

    void unusableFileIsNamedAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        // Each kind puts a different unusable thing at the settings path, and "missing" creates
        // nothing. The big file is valid text padded with maxFileBytes newlines, so it is over the
        // limit by the size of kComplete.
        const QString path = modQuorvane::settingsPath(m_dir.path());
        const QByteArray name = QFile::encodeName(path);
        if (kind == "pipe")
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        if (kind == "big")
            writeSettings(kComplete + QByteArray(IniSnapshot::maxFileBytes, '\n'));
        // Undoes whichever kind was made: rmdir handles the folder, and remove handles the file,
        // pipe or link. The call that does not fit simply fails.
        const auto removeIt = qScopeGuard([&] {
            QDir().rmdir(path);
            QFile::remove(path);
        });

        FakeInstanceGuard guard;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        bool checkShown = false;
        // The start is not held up. The check callback runs, nothing exits, and a single warning
        // names the path, the reason and the unusable numeric keys, while every setting stays
        // empty or 0.
        modMain::Main(
            {guard, boxes, process, ini, settings, m_dir.path(), [&] { checkShown = true; }});
        QVERIFY(checkShown);
        QVERIFY(process.exits.isEmpty());
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
        const QString text = boxes.shown.first().text;
        // Prints the warning so that each kind's wording shows up in the test log.
        qInfo("%s", qPrintable(text));
        QVERIFY(text.contains(path));
        QVERIFY(text.contains(why));
        QVERIFY(text.contains(QStringLiteral("systemID")));
        QVERIFY(settings.username.isEmpty());
        QVERIFY(settings.msgRing.isEmpty());
        QCOMPARE(settings.systemID, qint16(0));
    }

    void longChineseUserName()
    {
        // 61 characters are encoded as GBK, and the load keeps only the first 49.
        const QString name = QStringLiteral("客") + QString(60, QChar(0x738B));
        writeSettings(
            QByteArray(kComplete).replace("username=abc", "username=" + GbkCodec::encode(name)));
        AppSettings settings;
        cIniFile ini;
        modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(settings.username, name.left(49));
    }

    void pathJoinedAsItIs()
    {
        // settingsPath appends "/quorvane.ini" to the folder as given, without removing a trailing
        // backslash.
        QCOMPARE(modQuorvane::settingsPath(QStringLiteral("C:\\prog\\")),
                 QStringLiteral("C:\\prog\\/quorvane.ini"));
    }

    void mainWarnsOnceAndGoesOn()
    {
        // LF line endings with an unusable msgTime and no intCheckCount, so both are reported.
        // systemID=5 is usable and loads.
        writeSettings("[Quorvane]\nmsgTime=x\nsystemID=5\n");
        FakeInstanceGuard guard;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        bool checkShown = false;
        // The shared ini is passed here instead of a local one, and Main works with whichever ini
        // the start names.
        modMain::Main({guard, boxes, process, cIniFile::shared(), settings, m_dir.path(),
                       [&] { checkShown = true; }});
        QVERIFY(checkShown);
        QVERIFY(process.exits.isEmpty());
        QCOMPARE(boxes.shown.size(), 1);
        const QString text = boxes.shown.first().text;
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
        QVERIFY(text.contains(modQuorvane::settingsPath(m_dir.path())));
        QVERIFY(text.contains(QStringLiteral("msgTime")));
        QVERIFY(text.contains(QStringLiteral("intCheckCount")));
        QVERIFY(!text.contains(QStringLiteral("systemID")));
        QCOMPARE(settings.systemID, qint16(5));
    }

    // While the settings hold the shipped account, the check waits for the operator's own, and
    // goes out with what the question left in the file.
    void firstStartAsksBeforeTheCheck_data()
    {
        // Only ID 1001 with the name demo, after ordinary blanks are trimmed, counts as the
        // shipped account. The name is compared with case, so Demo counts as the operator's own.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("asks");
        QTest::newRow("shipped account") << QByteArray("1001") << QByteArray("demo") << true;
        QTest::newRow("shipped, with blanks")
            << QByteArray(" 1001 ") << QByteArray("demo ") << true;
        QTest::newRow("own name") << QByteArray("1001") << QByteArray("kefu") << false;
        QTest::newRow("own ID") << QByteArray("1002") << QByteArray("demo") << false;
        QTest::newRow("name differs in case") << QByteArray("1001") << QByteArray("Demo") << false;
    }
    void firstStartAsksBeforeTheCheck()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, name);
        QFETCH(bool, asks);
        writeSettings(QByteArray(kComplete)
                          .replace("systemID=1234", "systemID=" + id)
                          .replace("username=abc", "username=" + name));
        FakeInstanceGuard guard;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        int checkShown = 0;
        std::function<void()> then;
        modMain::Startup startup{
            guard, boxes, process, ini, settings, m_dir.path(), [&] { ++checkShown; }};
        // The continuation is taken instead of showing a dialog, so the test can play the dialog's
        // part and resume the start later.
        startup.askOwnAccount = [&](std::function<void()> next) { then = std::move(next); };
        modMain::Main(startup);
        // For the shipped account, Main hands over and stops: the check has not run and no box is
        // shown.
        QCOMPARE(bool(then), asks);
        QCOMPARE(checkShown, asks ? 0 : 1);
        QVERIFY(boxes.shown.isEmpty());
        if (!asks)
            return;
        // What the dialog saved is what the check and the console go on with.
        writeSettings(QByteArray(kComplete).replace("username=abc", "username=kefu"));
        // The continuation loads the file again, so the check goes on with kefu, now in the file,
        // and not with the demo read earlier.
        then();
        QCOMPARE(checkShown, 1);
        QCOMPARE(settings.username, QStringLiteral("kefu"));
        QCOMPARE(settings.systemID, qint16(1234));
    }

    // The second start's box, once the operator answers it, brings the running program up; a
    // box left to close by itself brings nothing.
    void mainRefusesSecondInstance_data()
    {
        // Whether the operator answers the notice decides whether the running program is asked to
        // come up.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("asks");
        QTest::newRow("answered") << true << 1;
        QTest::newRow("left alone") << false << 0;
    }
    void mainRefusesSecondInstance()
    {
        QFETCH(bool, answered);
        QFETCH(int, asks);
        writeSettings(kComplete);
        FakeInstanceGuard guard;
        guard.another = true;
        FakeMessageBoxes boxes;
        boxes.noticeAnswered = answered;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        bool checkShown = false;
        int runningShown = 0;
        // The last callback shows this program's own window for later starts. A refused second
        // start must neither call it nor register it.
        modMain::Main({guard,
                       boxes,
                       process,
                       ini,
                       settings,
                       m_dir.path(),
                       [&] { checkShown = true; },
                       {},
                       [&] { ++runningShown; }});
        QCOMPARE(guard.asks, asks);
        QVERIFY(!guard.shower);
        QCOMPARE(runningShown, 0);
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, QStringLiteral("程序已经启动,请不要重复启动"));
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Information);
        QCOMPARE(boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);
        // The notice carries the timeout secondStartNoticeMs, so it can close without an answer.
        QCOMPARE(boxes.noticeMs, QList<int>{modMain::secondStartNoticeMs});
        // The second start ends through the process fake with exit code 0.
        QCOMPARE(process.exits, QList<int>{0});
        // Nothing was read or shown before the end.
        QVERIFY(!checkShown);
        // The refusal comes before any load: the ini has no file set and the settings stay
        // untouched.
        QVERIFY(ini.iniFile().isEmpty());
        QVERIFY(settings.username.isEmpty());
    }

    // The running program brings its window up for each later start that asks.
    void mainListensForLaterStarts()
    {
        writeSettings(kComplete);
        FakeInstanceGuard guard;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        int runningShown = 0;
        modMain::Main({guard,
                       boxes,
                       process,
                       ini,
                       settings,
                       m_dir.path(),
                       [] {},
                       {},
                       [&] { ++runningShown; }});
        // A first start registers the show handler and never asks. Each call of the handler brings
        // the window up once.
        QVERIFY(guard.shower);
        QCOMPARE(runningShown, 0);
        guard.shower();
        guard.shower();
        QCOMPARE(runningShown, 2);
        QCOMPARE(guard.asks, 0);
    }

    // A check that could not be made is no second instance: the start says why and goes on.
    void mainSaysWhyTheInstanceCheckFailed()
    {
        writeSettings(kComplete);
        FakeInstanceGuard guard;
        // The failure text is whatever the guard reports. Main wraps it with instanceCheckWarning
        // and starts anyway.
        guard.failed = QStringLiteral("文件夹 /tmp/quorvane-1000 属于其他用户(用户编号 1001)");
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        bool checkShown = false;
        modMain::Main(
            {guard, boxes, process, ini, settings, m_dir.path(), [&] { checkShown = true; }});
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, modMain::instanceCheckWarning(guard.failed));
        QVERIFY(boxes.shown.first().text.contains(guard.failed));
        QVERIFY(!boxes.shown.first().text.contains(QStringLiteral("程序已经启动")));
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
        QVERIFY(process.exits.isEmpty());
        QVERIFY(checkShown);
        // The settings still load normally after the warning.
        QCOMPARE(settings.username, QStringLiteral("abc"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsLoad)
#include "tst_settingsload.moc"
