/*
 * Tests CommandLine::answer, which decides from the arguments whether the program answers and
 * ends, or goes on to start. An empty optional means start. Otherwise the answer carries the text,
 * the exit code and whether the text goes to standard error. Qt's own options are accepted and
 * skipped, with the value either attached or as the next argument, so only the program's options
 * decide. The second case runs the built binary without a display to check that the same answers
 * reach the real streams.
 */
#include "app/CommandLine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answer_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode"); // -1: the program starts
        QTest::addColumn<bool>("toStandardError");
        QTest::addColumn<QString>("firstLine");

        const QString usage = QStringLiteral("用法: quorvane [选项]");
        QTest::newRow("nothing: start") << QStringList() << -1 << false << QString();
        QTest::newRow("--help") << QStringList{"--help"} << 0 << false << usage;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << false << usage;
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << false << QStringLiteral("quorvane 1.0.1");
        // Qt options and their values are passed over, so a --help that follows them is still
        // found.
        QTest::newRow("help after a Qt option")
            << QStringList{"-style", "Fusion", "--help"} << 0 << false << usage;
        QTest::newRow("unknown option") << QStringList{"--verbose"} << 2 << true
                                        << QStringLiteral("quorvane: 未知选项 \"--verbose\"");
        QTest::newRow("a word") << QStringList{"start"} << 2 << true
                                << QStringLiteral("quorvane: 不接受参数 \"start\"");
        QTest::newRow("lone dash")
            << QStringList{"-"} << 2 << true << QStringLiteral("quorvane: 不接受参数 \"-\"");
        // -platform needs a value. With nothing after it, the arguments are refused instead of
        // started.
        QTest::newRow("Qt option without its value")
            << QStringList{"-platform"} << 2 << true
            << QStringLiteral("quorvane: 选项 \"-platform\" 缺少值");
        // -session takes the next argument as its value, so a session manager's restart goes on to
        // start.
        QTest::newRow("a session manager's restart: start")
            << QStringList{"-session", "10d1a2b3c4"} << -1 << false << QString();
        QTest::newRow("Qt options in both forms: start")
            << QStringList{"--platform=xcb", "-reverse", "-qwindowgeometry", "200x100"} << -1
            << false << QString();
        // -reverse is a flag, so an attached =1 makes it unknown, unlike --platform=xcb, which
        // takes a value.
        QTest::newRow("Qt flag given a value")
            << QStringList{"-reverse=1"} << 2 << true
            << QStringLiteral("quorvane: 未知选项 \"-reverse=1\"");
        // Only the first four characters of the usage text, up to and including the blank after
        // the colon, are required here.
        QTest::newRow("autostart without a choice")
            << QStringList{"--autostart"} << 2 << true << usage.left(4);
    }
    void answer()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(bool, toStandardError);
        QFETCH(QString, firstLine);

        QTemporaryDir config;
        // A fresh config home keeps the --autostart row away from the real user config.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const auto got = CommandLine::answer(args, QStringLiteral("/q/quorvane"));
        // The two must agree: a -1 row expects an empty optional, and every other row expects an
        // answer.
        QCOMPARE(got.has_value(), exitCode >= 0);
        if (!got)
            return;
        QCOMPARE(got->exitCode, exitCode);
        QCOMPARE(got->toStandardError, toStandardError);
        // Only the first line is compared, and only as a prefix, so the rest of the text can
        // change.
        QVERIFY2(got->text.section(QLatin1Char('\n'), 0, 0).startsWith(firstLine),
                 qPrintable(got->text));
        // A refusal shows how to do it right.
        if (exitCode == 2)
            QVERIFY2(got->text.contains(QStringLiteral("用法: ")), qPrintable(got->text));
    }

    // The real program answers from a shell and ends: no display, no instance check, no box.
    void programAnswersAndEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << QByteArray("quorvane 1.0.1\n") << QByteArray();
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringLiteral("用法: quorvane").toUtf8() << QByteArray();
        QTest::newRow("--bogus") << QStringList{"--bogus"} << 2 << QByteArray()
                                 << QStringLiteral("quorvane: 未知选项").toUtf8();
    }
    void programAnswersAndEnds()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORVANE_PROGRAM_DIR "/quorvane"), args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QByteArray gotOut = p.readAllStandardOutput();
        const QByteArray gotErr = p.readAllStandardError();
        // An empty expectation demands an empty stream, so an answer must appear on its own stream
        // only. Otherwise the stream only has to start with the expected bytes.
        QVERIFY2(out.isEmpty() ? gotOut.isEmpty() : gotOut.startsWith(out), gotOut.constData());
        QVERIFY2(err.isEmpty() ? gotErr.isEmpty() : gotErr.startsWith(err), gotErr.constData());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
