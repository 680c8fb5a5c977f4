#include "console/XWindows.h"
#include "support/ProgramCopy.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

const QString checkTitle = QStringLiteral("^检测网络是否连通$");
const QString consoleTitle = QStringLiteral("^登陆 - Quorvane 珀薇兰 v1.01$");

// Viewable windows of one process whose name matches the pattern.
QList<quint64> windowsOf(qint64 pid, const QString &pattern)
{
    QList<quint64> found;
    const QString ids = XWindows::run(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--all"),
                                       QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(pid), QStringLiteral("--name"), pattern});
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found.append(id.toULongLong());
    return found;
}

bool exists(quint64 window)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), XWindows::hex(window)});
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// The built program on the test desktop, with no network, so that its check times out and
// its windows and tray icon stay: the icon docks, a click shows the console, a right click
// pops up the menu, and the check window's quit button and close box end the process and
// take the icon from the tray.
class tst_ProgramTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsWithTheIconGone_data();
    void endsWithTheIconGone();
    void docksInATrayThatComesLater();

private:
    void startProgram(QProcess &program);

    QTemporaryDir m_runtime;
    ProgramCopy m_program;
};

void tst_ProgramTray::startProgram(QProcess &program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(m_program.folder());
    // A network namespace of its own has only a loopback that is down: every echo fails.
    program.start(QStringLiteral("unshare"), {QStringLiteral("--net"), m_program.binary()});
    QVERIFY(program.waitForStarted());
}

void tst_ProgramTray::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root to start the program in a network namespace of its own");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty(),
             "unshare (util-linux) is missing");
    QVERIFY2(!XWindows::trayHosts().isEmpty(), "the test desktop has no tray host");
    QVERIFY2(m_program.isValid(), "could not make a program folder of the test's own");
}

void tst_ProgramTray::endsWithTheIconGone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("quit button, after using the tray") << QStringLiteral("quit");
    QTest::newRow("close box") << QStringLiteral("close");
}

void tst_ProgramTray::endsWithTheIconGone()
{
    QFETCH(QString, how);
    QProcess program;
    startProgram(program);
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    const qint64 pid = program.processId();

    QList<quint64> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = XWindows::dockedIcons(pid)).size(), 1, 20000);
    const quint64 icon = icons.first();
    const QPoint iconCentre = XWindows::clientRect(icon).center();
    QList<quint64> check;
    QTRY_VERIFY_WITH_TIMEOUT(!(check = windowsOf(pid, checkTitle)).isEmpty(), 20000);

    if (how == QLatin1String("quit")) {
        XWindows::click(iconCentre, 1);
        QList<quint64> console;
        QTRY_VERIFY_WITH_TIMEOUT(!(console = windowsOf(pid, consoleTitle)).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(console.first(), check), 10000);

        // The menu: a new window of the program at the pointer, tall enough for ten entries
        // (a tooltip is not), gone again at a click beside it.
        const QList<quint64> before = windowsOf(pid, QStringLiteral(".*"));
        XWindows::click(iconCentre, 3);
        quint64 menu = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (quint64 w : windowsOf(pid, QStringLiteral(".*"))) {
                    if (!before.contains(w) && XWindows::clientRect(w).height() > 100)
                        menu = w;
                }
                return menu != 0;
            }(),
            10000);
        const QRect menuRect = XWindows::clientRect(menu);
        QVERIFY2(menuRect.adjusted(-40, -40, 40, 40).contains(iconCentre),
                 qPrintable(QStringLiteral("menu at %1,%2").arg(menuRect.x()).arg(menuRect.y())));
        XWindows::click(QPoint(20, 780), 1);
        QTRY_VERIFY(!XWindows::isViewable(menu));

        XWindows::run(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                       QString::number(check.first())});
        QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(check.first(), console), 10000);
        // The quit button sits at 144,154 and is 101 x 27.
        XWindows::click(XWindows::clientRect(check.first()).topLeft() + QPoint(194, 167), 1);
    } else {
        XWindows::run(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                       QString::number(check.first())});
        QTRY_VERIFY_WITH_TIMEOUT(XWindows::activeWindow() == check.first(), 10000);
        XWindows::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    }

    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!exists(icon));
    QVERIFY(XWindows::dockedIcons(pid).isEmpty());
}

// A session's tray often starts after its programs: the icon goes there when it comes.
void tst_ProgramTray::docksInATrayThatComesLater()
{
    const auto stop = [](QProcess &p) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    };
    // A display of its own, with no tray host yet.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    QVERIFY(xvfb.waitForStarted());
    const auto stopXvfb = qScopeGuard([&] { stop(xvfb); });
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
    const QByteArray display = ':' + xvfb.readLine().trimmed();
    const QByteArray outerDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", outerDisplay); });
    QVERIFY(XWindows::trayHosts().isEmpty());

    QProcess program;
    startProgram(program);
    const auto stopProgram = qScopeGuard([&] { stop(program); });
    const qint64 pid = program.processId();
    QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(pid, checkTitle).isEmpty(), 20000);

    QProcess trayer;
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                            QStringLiteral("--align"), QStringLiteral("right")});
    QVERIFY(trayer.waitForStarted());
    const auto stopTrayer = qScopeGuard([&] { stop(trayer); });
    QTRY_VERIFY_WITH_TIMEOUT(!XWindows::trayHosts().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(XWindows::dockedIcons(pid).size(), 1, 10000);
    QCOMPARE(program.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_ProgramTray)
#include "tst_programtray.moc"
