#include "buildconfig.h"
#include "fakes/FakeEcho.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "netcheck/ReachabilityProbe.h"
#include "settings/modQuorvane.h"

#include <QSemaphore>
#include <QtTest>

namespace {

const QString resolveFailed = QStringLiteral("网络解析错误");
const QString unreachable = QStringLiteral("网络不通,请连到网络");
const QString socketStartFailed = QStringLiteral(
    "错误:Windows Sockets for 32 bit Windows environments is not successfully responding.");
const QString notAccepted = QStringLiteral("192.0.2.1");

QString acceptedAddress(int index)
{
    return QString::fromLatin1(buildconfig::acceptedAddresses[size_t(index)]);
}

// The probe with fakes whose calls, boxes included, land in one log.
struct Fixture
{
    Fixture()
    {
        settings.host = QStringLiteral("localhost:17480");
        const auto record = [this](const QString &entry) {
            QMutexLocker lock(&mutex);
            log.append(entry);
        };
        sockets.onCall = record;
        resolver.onCall = record;
        echo.onCall = record;
        boxes.onShow = [record](const FakeMessageBoxes::Shown &shown) {
            record(QStringLiteral("box ") + shown.text);
        };
    }

    QStringList calls()
    {
        QMutexLocker lock(&mutex);
        return log;
    }

    QMutex mutex;
    QStringList log;
    AppSettings settings;
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    FakeEcho echo;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    ReachabilityProbe probe{sockets, resolver, echo, boxes, process, settings};
};

} // namespace

class TestReachabilityProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void endingBoxStopsTheProbe_data();
    void endingBoxStopsTheProbe();
    void blockingCallsRunOffTheProbeThread();
    void checksNeverOverlap();
    void noSecondCheckWhileABoxIsOpen();
};

void TestReachabilityProbe::initTestCase()
{
    for (const char *address : buildconfig::acceptedAddresses)
        QVERIFY(notAccepted != QLatin1String(address));
}

void TestReachabilityProbe::outcomes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<int>>("startupResults");
    QTest::addColumn<QList<int>>("cleanupResults");
    QTest::addColumn<int>("echoStatus");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("boxIcon");

    const QString loopback = QStringLiteral("127.0.0.1");
    const QStringList lookup = {"startup", "resolve localhost", "cleanup"};
    const auto echoTo = [&lookup](const QString &address, int port) {
        return lookup + QStringList{"startup", QStringLiteral("echo %1:%2").arg(address).arg(port),
                                    "cleanup"};
    };
    const int noBox = -1;
    const int warning = int(IMessageBoxes::Icon::Warning);

    QTest::newRow("loopback answers")
        << "localhost:17480" << QStringList{loopback} << QList<int>{} << QList<int>{} << 0
        << QVariant(0) << echoTo(loopback, 17480) << noBox;
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("accepted address %d answers", i)
            << "localhost:17480" << QStringList{acceptedAddress(i)} << QList<int>{} << QList<int>{}
            << 0 << QVariant(0) << echoTo(acceptedAddress(i), 17480) << noBox;
    }
    QTest::newRow("no port: web port for the stand-in check")
        << "localhost" << QStringList{loopback} << QList<int>{} << QList<int>{} << 0 << QVariant(0)
        << echoTo(loopback, 80) << noBox;
    QTest::newRow("first accepted, later not")
        << "localhost:17480" << QStringList{acceptedAddress(0), notAccepted} << QList<int>{}
        << QList<int>{} << 0 << QVariant(0) << echoTo(acceptedAddress(0), 17480) << noBox;
    QTest::newRow("no address") << "localhost:17480" << QStringList{} << QList<int>{}
                                << QList<int>{} << 0 << QVariant(resolveFailed) << lookup << noBox;
    QTest::newRow("first address not accepted")
        << "localhost:17480" << QStringList{notAccepted} << QList<int>{} << QList<int>{} << 0
        << QVariant(resolveFailed) << lookup << noBox;
    QTest::newRow("only a later address accepted")
        << "localhost:17480" << QStringList{notAccepted, loopback} << QList<int>{} << QList<int>{}
        << 0 << QVariant(resolveFailed) << lookup << noBox;
    QTest::newRow("near the loopback address")
        << "localhost:17480" << QStringList{QStringLiteral("127.0.0.2")} << QList<int>{}
        << QList<int>{} << 0 << QVariant(resolveFailed) << lookup << noBox;
    QTest::newRow("no echo reply")
        << "localhost:17480" << QStringList{loopback} << QList<int>{} << QList<int>{}
        << int(EchoStatus::TimedOut) << QVariant(unreachable) << echoTo(loopback, 17480) << noBox;
    QTest::newRow("echo status -1")
        << "localhost:17480" << QStringList{loopback} << QList<int>{} << QList<int>{} << -1
        << QVariant(unreachable) << echoTo(loopback, 17480) << noBox;
    QTest::newRow("socket library does not start for the echo")
        << "localhost:17480" << QStringList{loopback} << QList<int>{0, 10091} << QList<int>{} << 0
        << QVariant(socketStartFailed) << lookup + QStringList{"startup"} << noBox;
    QTest::newRow("failed stop after a good echo")
        << "localhost:17480" << QStringList{loopback} << QList<int>{} << QList<int>{0, 10093} << 0
        << QVariant(0)
        << echoTo(loopback, 17480) + QStringList{"box Windows Sockets error occurred in Cleanup."}
        << warning;
    QTest::newRow("failed stop after a failed echo")
        << "localhost:17480" << QStringList{loopback} << QList<int>{} << QList<int>{0, 10093}
        << int(EchoStatus::TimedOut) << QVariant(unreachable)
        << echoTo(loopback, 17480) + QStringList{"box Windows Sockets error occurred in Cleanup."}
        << warning;
}

void TestReachabilityProbe::outcomes()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    QFETCH(QList<int>, startupResults);
    QFETCH(QList<int>, cleanupResults);
    QFETCH(int, echoStatus);
    QFETCH(QVariant, result);
    QFETCH(QStringList, calls);
    QFETCH(int, boxIcon);

    Fixture f;
    f.settings.host = host;
    for (const QString &address : addresses)
        f.resolver.addresses.append(FakeResolver::address(address));
    f.sockets.startupResults = startupResults;
    f.sockets.cleanupResults = cleanupResults;
    f.echo.status = echoStatus;

    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);
    QVERIFY(f.probe.start());
    QVERIFY(f.probe.isRunning());
    QVERIFY(finished.wait());
    QCOMPARE(finished.size(), 1);
    const QVariant got = finished.first().first();
    // Success is the number 0, every failure a text: callers tell them apart by kind.
    QCOMPARE(got.typeId(), result.typeId());
    QCOMPARE(got, result);
    if (got.typeId() == QMetaType::QString) {
        bool isNumber = true;
        got.toString().toInt(&isNumber);
        QVERIFY(!isNumber);
    }
    QCOMPARE(f.calls(), calls);
    QVERIFY(f.process.exits.isEmpty());
    QVERIFY(!f.probe.isRunning());
    if (boxIcon >= 0) {
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(int(f.boxes.shown.first().icon), boxIcon);
        QCOMPARE(f.boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);
    }
    // Every start of the socket library is matched by a stop, except a start that failed.
    QCOMPARE(f.sockets.cleanups, f.sockets.startups - (result == QVariant(socketStartFailed)));
}

void TestReachabilityProbe::endingBoxStopsTheProbe_data()
{
    QTest::addColumn<QList<int>>("startupResults");
    QTest::addColumn<QList<int>>("cleanupResults");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("socket library does not start for the lookup")
        << QList<int>{10091} << QList<int>{}
        << QStringList{"startup", "box Winsock.dll konnte nicht initialisiert werden."};
    QTest::newRow("socket library does not stop after the lookup")
        << QList<int>{} << QList<int>{10093}
        << QStringList{"startup", "resolve localhost", "cleanup",
                       "box Fehler 10093 beim Beenden von Winsock.dll"};
    QTest::newRow("negative stop result")
        << QList<int>{} << QList<int>{-5}
        << QStringList{"startup", "resolve localhost", "cleanup",
                       "box Fehler -5 beim Beenden von Winsock.dll"};
}

void TestReachabilityProbe::endingBoxStopsTheProbe()
{
    QFETCH(QList<int>, startupResults);
    QFETCH(QList<int>, cleanupResults);
    QFETCH(QStringList, calls);

    Fixture f;
    f.resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    f.sockets.startupResults = startupResults;
    f.sockets.cleanupResults = cleanupResults;
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);

    f.probe.start();
    QTRY_COMPARE(f.process.exits.size(), 1);
    QVERIFY(f.process.exits.first() != 0);
    QCOMPARE(f.calls(), calls);
    QCOMPARE(f.boxes.shown.first().icon, IMessageBoxes::Icon::None);
    QCOMPARE(f.boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);

    // Had the process not ended, nothing of the probe would run any more.
    QCoreApplication::processEvents();
    QVERIFY(!f.probe.start());
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
    QCOMPARE(f.calls(), calls);
    QCOMPARE(f.process.exits.size(), 1);
}

void TestReachabilityProbe::blockingCallsRunOffTheProbeThread()
{
    Fixture f;
    f.resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    f.sockets.cleanupResults = {0, 10093};
    QList<QThread *> boxThreads;
    f.boxes.onShow = [&boxThreads](const FakeMessageBoxes::Shown &) {
        boxThreads.append(QThread::currentThread());
    };
    QThread *resultThread = nullptr;
    connect(&f.probe, &ReachabilityProbe::finished, this,
            [&resultThread] { resultThread = QThread::currentThread(); });

    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);
    f.probe.start();
    QVERIFY(finished.wait());
    QCOMPARE(f.resolver.threads().size(), 1);
    QVERIFY(f.resolver.threads().first() != QThread::currentThread());
    QCOMPARE(f.echo.threads().size(), 1);
    QVERIFY(f.echo.threads().first() != QThread::currentThread());
    QCOMPARE(boxThreads, QList<QThread *>{QThread::currentThread()});
    QCOMPARE(resultThread, QThread::currentThread());
}

void TestReachabilityProbe::checksNeverOverlap()
{
    Fixture f;
    f.resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    QSemaphore lookupHeld;
    QSemaphore lookupReleased;
    f.resolver.whileResolving = [&](const QString &) {
        lookupHeld.release();
        lookupReleased.acquire();
    };
    // A failed check must not leave the lookup hanging.
    const auto unblock = qScopeGuard([&lookupReleased] { lookupReleased.release(100); });
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);

    QVERIFY(f.probe.start());
    QVERIFY(lookupHeld.tryAcquire(1, 5000));
    // The event loop goes on while the lookup hangs.
    bool timerFired = false;
    QTimer::singleShot(10, this, [&timerFired] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    QVERIFY(f.probe.isRunning());
    QVERIFY(!f.probe.start());
    QCOMPARE(f.sockets.startups, 1);

    lookupReleased.release();
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first(), QVariant(0));

    f.resolver.whileResolving = nullptr;
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(f.resolver.names().size(), 2);
    QCOMPARE(f.echo.requests().size(), 2);
}

void TestReachabilityProbe::noSecondCheckWhileABoxIsOpen()
{
    Fixture f;
    f.resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    f.sockets.cleanupResults = {0, 10093};
    bool startedWithBoxOpen = true;
    f.boxes.onShow = [&f, &startedWithBoxOpen](const FakeMessageBoxes::Shown &) {
        startedWithBoxOpen = f.probe.start();
    };
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);

    f.probe.start();
    QVERIFY(finished.wait());
    QCOMPARE(f.boxes.shown.size(), 1);
    QVERIFY(!startedWithBoxOpen);
    QCOMPARE(f.sockets.startups, 2);
    QCOMPARE(finished.size(), 1);
}

QTEST_GUILESS_MAIN(TestReachabilityProbe)
#include "tst_reachabilityprobe.moc"
