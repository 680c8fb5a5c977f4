#include "settings/SettingsLoad.h"
#include "app/modMain.h"
#include "settings/modQuorvane.h"
#include "buildconfig.h"
#include "settings/GbkCodec.h"
#include "settings/cIniFile.h"

#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "platform/InstanceGuard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakeInstanceGuard final : public IInstanceGuard
{
public:
    bool anotherInstanceRunning() override { return another; }
    bool another = false;
};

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
        AppSettings settings;
        settings.lastStatus = 2;
        settings.lastMessage = QStringLiteral("kept");
        cIniFile ini;
        QVERIFY(modQuorvane::loadSettings(ini, settings, m_dir.path()).isEmpty());
        QCOMPARE(ini.iniFile(), m_dir.path() + QStringLiteral("/quorvane.ini"));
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
    }

    void numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QFETCH(bool, usable);
        writeSettings(QByteArray(kComplete).replace("systemID=1234", "systemID=" + text));
        AppSettings settings;
        settings.systemID = 99;
        cIniFile ini;
        const QStringList bad = modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(settings.systemID, qint16(expected));
        QCOMPARE(bad, usable ? QStringList() : QStringList{QStringLiteral("systemID")});
    }

    void missingFile()
    {
        AppSettings settings;
        settings.username = QStringLiteral("stale");
        cIniFile ini;
        const QStringList bad = modQuorvane::loadSettings(ini, settings, m_dir.path());
        QCOMPARE(bad, (QStringList{QStringLiteral("msgTime"), QStringLiteral("systemID"),
                                   QStringLiteral("intCheckCount")}));
        QVERIFY(settings.username.isEmpty());
        QVERIFY(settings.msgRing.isEmpty());
        QCOMPARE(settings.intCheckCount, qint16(0));
    }

    void longChineseUserName()
    {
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
        QCOMPARE(modQuorvane::settingsPath(QStringLiteral("C:\\prog\\")),
                 QStringLiteral("C:\\prog\\/quorvane.ini"));
    }

    void mainWarnsOnceAndGoesOn()
    {
        writeSettings("[Quorvane]\nmsgTime=x\nsystemID=5\n");
        FakeInstanceGuard guard;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        bool checkShown = false;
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

    void mainRefusesSecondInstance()
    {
        writeSettings(kComplete);
        FakeInstanceGuard guard;
        guard.another = true;
        FakeMessageBoxes boxes;
        FakeProcessControl process;
        AppSettings settings;
        cIniFile ini;
        bool checkShown = false;
        modMain::Main(
            {guard, boxes, process, ini, settings, m_dir.path(), [&] { checkShown = true; }});
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, QStringLiteral("程序已经启动,请不要重复启动"));
        QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Information);
        QCOMPARE(boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);
        QCOMPARE(process.exits, QList<int>{0});
        // Nothing was read or shown before the end.
        QVERIFY(!checkShown);
        QVERIFY(ini.iniFile().isEmpty());
        QVERIFY(settings.username.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsLoad)
#include "tst_settingsload.moc"
