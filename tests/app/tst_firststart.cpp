#include "support/ProgramCopy.h"
#include "support/Xdotool.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

const QString dialogTitle = QStringLiteral("^设置 - Quorvane 珀薇兰 v1.01$");
// The check window, or the console it hands over to once the check has passed.
const QString checkTitle = QStringLiteral("^(检测网络是否连通|登陆 - Quorvane 珀薇兰 v1.01)$");

QString windowOf(const QProcess &program, const QString &pattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(program.processId()), QStringLiteral("--name"), pattern})
        .section(QLatin1Char('\n'), 0, 0);
}

// Asks again and again, for at least the given time, until a window of the program matches
// (or, with present false, until none does).
bool waitForWindow(const QProcess &program, const QString &pattern, int ms, bool present = true)
{
    QElapsedTimer clock;
    clock.start();
    for (int attempt = 0; attempt < ms / 100 || clock.elapsed() < ms; ++attempt) {
        if (windowOf(program, pattern).isEmpty() != present)
            return true;
        QTest::qWait(100);
    }
    return false;
}

} // namespace

// The built program started on the test desktop with the settings it ships with: the
// settings dialog comes first, and the network check (and the console after it) only once it
// is answered, with what the operator gave.
class TestFirstStart : public QObject
{
    Q_OBJECT

private slots:
    void asksForTheOwnAccountFirst_data()
    {
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("shipped account, saved")
            << QByteArray("demo") << "save" << QByteArray("username=kefu\r\n");
        QTest::newRow("shipped account, closed with Esc")
            << QByteArray("demo") << "escape" << QByteArray("username=demo\r\n");
        QTest::newRow("own account: straight to the check")
            << QByteArray("kefu") << QString() << QByteArray("username=kefu\r\n");
    }
    void asksForTheOwnAccountFirst()
    {
        QFETCH(QByteArray, username);
        QFETCH(QString, answer);
        QFETCH(QByteArray, saved);
        ProgramCopy program("1001", username);
        QVERIFY(program.isValid());
        QTemporaryDir runtime;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(program.folder());
        p.start(program.binary());
        QVERIFY(p.waitForStarted());
        const auto stop = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished(5000);
        });

        if (!answer.isEmpty()) {
            QVERIFY(waitForWindow(p, dialogTitle, 20000));
            const QString dialog = windowOf(p, dialogTitle);
            QTest::qWait(1000);
            QVERIFY(windowOf(p, checkTitle).isEmpty());
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
            if (answer == QLatin1String("save")) {
                // The ID has the focus; Tab selects the whole user name, which the typing replaces.
                xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
                         QStringLiteral("Tab")});
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"),
                         QStringLiteral("kefu")});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            } else {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            }
            QVERIFY(waitForWindow(p, dialogTitle, 10000, false));
        }
        QVERIFY(waitForWindow(p, checkTitle, 20000));
        QVERIFY(windowOf(p, dialogTitle).isEmpty());
        QVERIFY2(program.settings().contains(saved), program.settings().constData());
        QCOMPARE(p.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestFirstStart)
#include "tst_firststart.moc"
