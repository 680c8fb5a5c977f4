#include "TestNamespace.h"
#include "settings/modQuorvane.h"
#include "buildconfig.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "netcheck/ReachabilityProbe.h"
#include "netcheck/modGetHostByName.h"
#include "netcheck/modPing.h"
#include "platform/LinuxEcho.h"
#include "platform/LinuxSocketLibrary.h"
#include "platform/SystemResolver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <thread>

#include <arpa/inet.h>

Q_DECLARE_METATYPE(LinuxEcho::Method)

namespace {

bool isIcmp(LinuxEcho::Route route)
{
    return route == LinuxEcho::Route::IcmpDatagram || route == LinuxEcho::Route::IcmpRaw;
}

qint32 echoTo(LinuxEcho &echo, const QString &address, quint16 port = 80)
{
    EchoRequest request;
    request.address = ::inet_addr(qPrintable(address));
    request.timeoutMs = modPing::echoTimeoutMs;
    request.servicePort = port;
    return echo.send(request);
}

// Sends every echo to another address: the accepted list cannot name a test host.
class RedirectedEcho final : public IEcho
{
public:
    RedirectedEcho(IEcho &echo, const QString &address) : m_echo(echo), m_address(address) {}
    qint32 send(const EchoRequest &request) override
    {
        EchoRequest redirected = request;
        redirected.address = ::inet_addr(qPrintable(m_address));
        return m_echo.send(redirected);
    }

private:
    IEcho &m_echo;
    QString m_address;
};

} // namespace

class TestNetAdapters : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { m_namespace.reset(); }
    void localhostResolvesToAnAcceptedAddress();
    void unknownNameDoesNotResolve();
    void probeOverTheRealStack_data();
    void probeOverTheRealStack();
    void loopbackAnswersTheEcho();
    void datagramEchoWhereTheSystemAllowsIt();
    void connectionStandsInForTheEcho_data();
    void connectionStandsInForTheEcho();
    void peerAnswersAcrossTheLink_data();
    void peerAnswersAcrossTheLink();
    void silentHostIsNotReached_data();
    void silentHostIsNotReached();
    void silentHostMakesTheProbeFail();

private:
    TestNamespace *requireNamespace();
    std::unique_ptr<TestNamespace> m_namespace;
};

TestNamespace *TestNetAdapters::requireNamespace()
{
    if (::geteuid() != 0)
        return nullptr;
    m_namespace = std::make_unique<TestNamespace>();
    return m_namespace.get();
}

void TestNetAdapters::localhostResolvesToAnAcceptedAddress()
{
    SystemResolver resolver;
    const std::optional<QString> first =
        modGetHostByName::firstAddress(resolver, QStringLiteral("localhost"));
    QVERIFY(first);
    QCOMPARE(*first, QStringLiteral("127.0.0.1"));
    QVERIFY(
        std::any_of(buildconfig::acceptedAddresses.begin(), buildconfig::acceptedAddresses.end(),
                    [&first](const char *accepted) { return *first == QLatin1String(accepted); }));
}

void TestNetAdapters::unknownNameDoesNotResolve()
{
    SystemResolver resolver;
    QVERIFY(resolver.resolveIPv4(QStringLiteral("nonexistent.invalid")).isEmpty());
    QVERIFY(resolver.resolveIPv4(QString()).isEmpty());
}

void TestNetAdapters::probeOverTheRealStack_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QVariant>("result");
    QTest::newRow("localhost") << QStringLiteral("localhost:17480") << QVariant(0);
    QTest::newRow("name that does not resolve")
        << QStringLiteral("nonexistent.invalid:17480") << QVariant(QStringLiteral("网络解析错误"));
}

void TestNetAdapters::probeOverTheRealStack()
{
    QFETCH(QString, host);
    QFETCH(QVariant, result);
    AppSettings settings;
    settings.host = host;
    LinuxSocketLibrary sockets;
    SystemResolver resolver;
    LinuxEcho echo;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    ReachabilityProbe probe(sockets, resolver, echo, boxes, process, settings);
    QSignalSpy finished(&probe, &ReachabilityProbe::finished);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QVERIFY(finished.wait(20000));
    qInfo("%s: %lld ms", qPrintable(host), clock.elapsed());
    QCOMPARE(finished.first().first(), result);
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(process.exits.isEmpty());
    if (result == QVariant(0))
        QVERIFY(isIcmp(echo.lastRoute()));
}

void TestNetAdapters::loopbackAnswersTheEcho()
{
    LinuxEcho echo;
    QCOMPARE(echoTo(echo, QStringLiteral("127.0.0.1")), EchoStatus::Success);
    QVERIFY(isIcmp(echo.lastRoute()));
}

void TestNetAdapters::datagramEchoWhereTheSystemAllowsIt()
{
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));
    // Unprivileged echo sockets for every group, in the namespace only.
    QVERIFY(ns->exec({"sh", "-c", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range"}));

    qint32 status = -2;
    LinuxEcho echo;
    bool entered = false;
    std::thread inside([&] {
        entered = ns->enterFromThisThread();
        if (entered)
            status = echoTo(echo, QStringLiteral("127.0.0.1"));
    });
    inside.join();
    QVERIFY(entered);
    QCOMPARE(status, EchoStatus::Success);
    QCOMPARE(echo.lastRoute(), LinuxEcho::Route::IcmpDatagram);
}

void TestNetAdapters::connectionStandsInForTheEcho_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("port listening") << true;
    QTest::newRow("port refusing") << false;
}

void TestNetAdapters::connectionStandsInForTheEcho()
{
    QFETCH(bool, listening);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();

    LinuxEcho echo(LinuxEcho::Method::TcpOnly);
    // A refusal comes from the host itself: it is there.
    QCOMPARE(echoTo(echo, QStringLiteral("127.0.0.1"), port), EchoStatus::Success);
    QCOMPARE(echo.lastRoute(), LinuxEcho::Route::Tcp);
    if (listening)
        QTRY_VERIFY(server.hasPendingConnections() || server.waitForNewConnection(0));
}

void TestNetAdapters::peerAnswersAcrossTheLink_data()
{
    QTest::addColumn<LinuxEcho::Method>("method");
    QTest::newRow("echo") << LinuxEcho::Method::IcmpOrTcp;
    QTest::newRow("connection refused") << LinuxEcho::Method::TcpOnly;
}

void TestNetAdapters::peerAnswersAcrossTheLink()
{
    QFETCH(LinuxEcho::Method, method);
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));

    LinuxEcho echo(method);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(echoTo(echo, ns->peerAddress(), 17480), EchoStatus::Success);
    qInfo("%s: answered after %lld ms", QTest::currentDataTag(), clock.elapsed());
}

void TestNetAdapters::silentHostIsNotReached_data()
{
    QTest::addColumn<LinuxEcho::Method>("method");
    QTest::addColumn<LinuxEcho::Route>("route");
    QTest::addColumn<bool>("otherReplies");
    QTest::newRow("echo") << LinuxEcho::Method::IcmpOrTcp << LinuxEcho::Route::None << false;
    QTest::newRow("echo amid other echo replies")
        << LinuxEcho::Method::IcmpOrTcp << LinuxEcho::Route::None << true;
    QTest::newRow("connection") << LinuxEcho::Method::TcpOnly << LinuxEcho::Route::Tcp << false;
}

void TestNetAdapters::silentHostIsNotReached()
{
    QFETCH(LinuxEcho::Method, method);
    QFETCH(LinuxEcho::Route, route);
    QFETCH(bool, otherReplies);
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));
    QVERIFY(ns->silencePeer());

    // Replies to somebody else's echoes reach every raw echo socket of this machine.
    QProcess ping;
    if (otherReplies) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
        QVERIFY2(!program.isEmpty(), "ping (iputils-ping) is missing");
        ping.start(program, {"-n", "-q", "-i", "0.01", "-w", "5", "127.0.0.1"});
        QVERIFY(ping.waitForStarted());
    }
    const auto stopPing = qScopeGuard([&ping] {
        ping.kill();
        ping.waitForFinished();
    });

    LinuxEcho echo(method);
    QElapsedTimer clock;
    clock.start();
    const qint32 status = echoTo(echo, ns->peerAddress(), 17480);
    qInfo("%s: status %d after %lld ms", QTest::currentDataTag(), status, clock.elapsed());
    QCOMPARE(status, EchoStatus::TimedOut);
    if (route == LinuxEcho::Route::None)
        QVERIFY(isIcmp(echo.lastRoute()));
    else
        QCOMPARE(echo.lastRoute(), route);
}

void TestNetAdapters::silentHostMakesTheProbeFail()
{
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));
    QVERIFY(ns->silencePeer());

    AppSettings settings;
    settings.host = QStringLiteral("localhost:17480");
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    LinuxEcho realEcho;
    RedirectedEcho echo(realEcho, ns->peerAddress());
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    ReachabilityProbe probe(sockets, resolver, echo, boxes, process, settings);
    QSignalSpy finished(&probe, &ReachabilityProbe::finished);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QVERIFY(finished.wait());
    qInfo("probe to a silent host: %lld ms", clock.elapsed());
    QCOMPARE(finished.first().first(), QVariant(QStringLiteral("网络不通,请连到网络")));
}

QTEST_GUILESS_MAIN(TestNetAdapters)
#include "tst_netadapters.moc"
