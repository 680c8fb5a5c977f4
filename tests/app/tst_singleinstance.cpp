#include "buildconfig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>

namespace {

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Visible windows of one process whose title matches the pattern.
QStringList windowsOf(const QProcess &process, const QString &pattern)
{
    QStringList found;
    const QString pid = QString::number(process.processId());
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), pattern});
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (xdotool({QStringLiteral("getwindowpid"), id}) == pid)
            found.append(id);
    }
    return found;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;

    std::unique_ptr<QProcess> startHolder()
    {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(INSTANCE_HOLDER),
                 {m_runtime.filePath(QStringLiteral("quorvane.lock"))});
        return p;
    }

    static QByteArray firstLine(QProcess &p)
    {
        while (!p.canReadLine() && p.waitForReadyRead(10000)) {
        }
        return p.readLine().trimmed();
    }

    std::unique_ptr<QProcess> startProgram()
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QStringLiteral(QUORVANE_PROGRAM_DIR));
        p->start(QStringLiteral(QUORVANE_PROGRAM_DIR "/quorvane"));
        return p;
    }

private slots:
    void tenAtOnceLeaveOne()
    {
        std::vector<std::unique_ptr<QProcess>> holders;
        for (int i = 0; i < 10; ++i)
            holders.push_back(startHolder());
        int first = 0;
        for (auto &p : holders) {
            const QByteArray line = firstLine(*p);
            QVERIFY2(line == "first" || line == "second", line.constData());
            first += line == "first";
        }
        QCOMPARE(first, 1);
        for (auto &p : holders) {
            p->closeWriteChannel();
            QVERIFY(p->waitForFinished(5000));
        }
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

    // The second start shows its box, ends after OK, and the first goes on untouched.
    void programRefusesSecondStart()
    {
        const QString title =
            QStringLiteral("^") + QString::fromUtf8(buildconfig::appTitle) + QStringLiteral("$");
        auto first = startProgram();
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(*first, QStringLiteral(".")).isEmpty(), 20000);

        auto second = startProgram();
        QVERIFY(second->waitForStarted());
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = windowsOf(*second, title)).isEmpty(), 20000);
        QCOMPARE(second->state(), QProcess::Running);
        QVERIFY(windowsOf(*first, title).isEmpty());

        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box.first()});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);

        first->kill();
        first->waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
