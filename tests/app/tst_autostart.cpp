/*
 * Tests the Autostart unit, which writes, reports and removes a desktop entry under the XDG config
 * folder so that the program starts at login. Each case gets a private config home. init points
 * XDG_CONFIG_HOME at a temporary folder and deletes any entry an earlier case left, so every case
 * begins with autostart off. Most cases call Autostart::run and Autostart::entryText directly with
 * a made-up program path. The last case starts the built binary with no display and sends the same
 * commands through its --autostart option.
 */
#include "app/Autostart.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves as the config home for every case. It lives as long as the test
    // object, which is why init deletes the entry instead of making a new folder.
    QTemporaryDir m_config;

    // Returns the whole file, or an empty array when the file cannot be opened, so a missing entry
    // reads as empty instead of failing here.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(m_config.isValid());
        // This is set before the removal because entryPath follows XDG_CONFIG_HOME, so the removal
        // always hits the temporary folder and never the real user config.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QFile::remove(Autostart::entryPath());
    }

    // An unset or relative XDG_CONFIG_HOME falls back to ~/.config, because the XDG rule counts
    // only absolute paths. For example, "cfg" gives $HOME/.config/autostart/quorvane.desktop.
    void entryPathFollowsConfigHome_data()
    {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/tmp/cfg") << "/tmp/cfg/autostart/quorvane.desktop";
        QTest::newRow("unset") << QByteArray()
                               << QDir::homePath() + "/.config/autostart/quorvane.desktop";
        QTest::newRow("relative is ignored")
            << QByteArray("cfg") << QDir::homePath() + "/.config/autostart/quorvane.desktop";
    }
    void entryPathFollowsConfigHome()
    {
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        // An empty column value stands for an unset variable. Whatever this case leaves behind,
        // init sets the variable again before the next case.
        if (configHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome);
        QCOMPARE(Autostart::entryPath(), expected);
    }

    // On, status, off and status again: each says what is now the case.
    void onStatusOff()
    {
        const QString program = QStringLiteral("/opt/q/lib/quorvane/quorvane");
        const QString entry = m_config.filePath(QStringLiteral("autostart/quorvane.desktop"));

        // init has removed the entry, so status must report autostart as off and still exit 0.
        // Nothing installed is not an error.
        auto outcome = Autostart::run({QStringLiteral("status")}, program);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.line.contains(QStringLiteral("未开启")), qPrintable(outcome.line));

        // on names the entry path in its reply. The entry quotes the program in Exec and sets Path
        // to the program's folder, here /opt/q/lib/quorvane.
        outcome = Autostart::run({QStringLiteral("on")}, program);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.line.contains(entry));
        const QByteArray text = read(entry);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=\"/opt/q/lib/quorvane/quorvane\"\n"));
        QVERIFY(text.contains("\nPath=/opt/q/lib/quorvane\n"));

        outcome = Autostart::run({QStringLiteral("status")}, program);
        QVERIFY2(outcome.line.contains(QStringLiteral("已开启 (")), qPrintable(outcome.line));
        // The same entry seen from another program path is reported as not this program's. So
        // status compares the program recorded in the entry, not just whether the file exists.
        outcome = Autostart::run({QStringLiteral("status")}, QStringLiteral("/elsewhere/quorvane"));
        QVERIFY2(outcome.line.contains(QStringLiteral("不是本程序")), qPrintable(outcome.line));

        outcome = Autostart::run({QStringLiteral("off")}, program);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(Autostart::run({QStringLiteral("status")}, program).line.contains("未开启"));
        // Turning autostart off again while it is already off still exits 0.
        QCOMPARE(Autostart::run({QStringLiteral("off")}, program).exitCode, 0);
    }

    // Folder names that mean something to the Exec field still start that program.
    void execQuotesOddFolders_data()
    {
        // The expected lines are C++ literals, so a doubled backslash is one byte in the file. In
        // Exec, each ", $ and ` gets a backslash, and then every backslash is doubled, so two come
        // before each of them and a lone backslash becomes four. % becomes %%. Path only doubles
        // backslashes.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("blank") << "/home/a b/q/quorvane"
                               << QByteArray("Exec=\"/home/a b/q/quorvane\"")
                               << QByteArray("Path=/home/a b/q");
        QTest::newRow("quote dollar backtick")
            << "/x/\"$`/quorvane" << QByteArray("Exec=\"/x/\\\\\"\\\\$\\\\`/quorvane\"")
            << QByteArray("Path=/x/\"$`");
        QTest::newRow("backslash")
            << "/x/a\\b/quorvane" << QByteArray("Exec=\"/x/a\\\\\\\\b/quorvane\"")
            << QByteArray("Path=/x/a\\\\b");
        QTest::newRow("percent") << "/x/50%/quorvane" << QByteArray("Exec=\"/x/50%%/quorvane\"")
                                 << QByteArray("Path=/x/50%");
        QTest::newRow("chinese") << "/home/客服/quorvane"
                                 << QByteArray("Exec=\"/home/客服/quorvane\"")
                                 << QByteArray("Path=/home/客服");
    }
    void execQuotesOddFolders()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        QFETCH(QByteArray, path);
        // Whole lines are matched after splitting on newlines, so each value must end exactly
        // where expected, with nothing after it.
        const QList<QByteArray> lines = Autostart::entryText(program).split('\n');
        QVERIFY2(lines.contains(exec), Autostart::entryText(program).constData());
        QVERIFY2(lines.contains(path), Autostart::entryText(program).constData());
    }

    // Exit code 2 marks a usage error: no argument, an unknown one, or more than one. A program
    // path with a line break gets 1, since it cannot go into a line-based entry.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no argument") << QStringList() << "/q/quorvane" << 2;
        QTest::newRow("unknown") << QStringList{"yes"} << "/q/quorvane" << 2;
        QTest::newRow("two") << QStringList{"on", "off"} << "/q/quorvane" << 2;
        QTest::newRow("line break in path") << QStringList{"on"} << "/q\n/quorvane" << 1;
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, program);
        QFETCH(int, exitCode);
        const auto outcome = Autostart::run(args, program);
        QCOMPARE(outcome.exitCode, exitCode);
        if (exitCode == 2)
            QVERIFY(outcome.line.startsWith(QStringLiteral("用法: ")));
        // This is checked for every row, including the exit-1 refusal, so a refused on never
        // leaves a file behind.
        QVERIFY(!QFile::exists(Autostart::entryPath()));
    }

    // The real program: answers and ends without a display, an instance or a window.
    void programAnswersWithoutStarting()
    {
        // QUORVANE_PROGRAM_DIR must be a string literal, because it is joined to "/quorvane" by
        // literal concatenation inside QStringLiteral.
        const QString binary = QStringLiteral(QUORVANE_PROGRAM_DIR "/quorvane");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display variables, a normal exit shows that these answers need no display
        // connection at all.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The child uses the same config home, so Autostart::entryPath in this process names the
        // file the child writes.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());

        auto runProgram = [&](const QStringList &args, int expectedCode) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(binary, args);
            // A failed check returns only from the lambda. The following calls still run, and
            // QTest keeps the failure.
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), expectedCode);
            const QString out =
                QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
            // Standard output and standard error together must hold exactly one non-empty line.
            QVERIFY2(!out.isEmpty() && !out.contains(QLatin1Char('\n')), qPrintable(out));
        };
        runProgram({QStringLiteral("--autostart"), QStringLiteral("on")}, 0);
        QVERIFY(read(Autostart::entryPath())
                    .contains("\nExec=\"" QUORVANE_PROGRAM_DIR "/quorvane\"\n"));
        runProgram({QStringLiteral("--autostart"), QStringLiteral("status")}, 0);
        runProgram({QStringLiteral("--autostart"), QStringLiteral("off")}, 0);
        QVERIFY(!QFile::exists(Autostart::entryPath()));
        runProgram({QStringLiteral("--autostart"), QStringLiteral("maybe")}, 2);
        runProgram({QStringLiteral("--autostart")}, 2);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
