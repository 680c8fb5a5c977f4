#include "buildconfig.h"
#include "fakes/FakeEcho.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeProxy.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "netcheck/ReachabilityProbe.h"
#include "settings/modQuorvane.h"

#include <QSemaphore>
#include <QtTest>

#include <algorithm>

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
        finder.onCall = record;
        proxyAsk.onCall = record;
        login.onCall = record;
        // The connection runs beside the echo, so it keeps a log of its own.
        connection.onCall = [this](const QString &entry) {
            QMutexLocker lock(&mutex);
            connections.append(entry);
        };
        // A network where nothing takes a connection, unless a test says otherwise.
        connection.status = EchoStatus::TimedOut;
        probe.useRoutes({&connection, &finder, &proxyAsk, &login});
    }

    QStringList calls()
    {
        QMutexLocker lock(&mutex);
        return log;
    }

    QStringList connectionCalls()
    {
        QMutexLocker lock(&mutex);
        return connections;
    }

    QMutex mutex;
    QStringList log;
    QStringList connections;
    AppSettings settings;
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    FakeEcho echo;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    FakeEcho connection;
    FakeProxyFinder finder;
    FakeProxyAsk proxyAsk;
    FakeProxyLogin login;
    ReachabilityProbe probe{sockets, resolver, echo, boxes, process, settings};
};

ServiceProxy httpProxy(const QString &user = QString(), const QString &password = QString())
{
    ServiceProxy proxy;
    proxy.kind = ServiceProxy::Kind::Http;
    proxy.host = QStringLiteral("proxy.office");
    proxy.port = 3128;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

} // namespace

class TestReachabilityProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void networks_data();
    void networks();
    void loginAskedOncePerRound();
    void finderThatNeverAnswersEndsEachAttempt();
    void wayFoundBeforeTheFirstAttempt();
    void proxyStatus_data();
    void proxyStatus();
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

// The networks an operator's machine may sit in, as the check sees them: the way the desktop
// names, what the proxy or the echo and the connection beside it answer, and the operator's
// login. The check goes the page's way, in the order resolution, accepted address,
// reachability.
void TestReachabilityProbe::networks_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<ServiceProxy>("proxy");
    QTest::addColumn<QList<ProxyAnswer>>("proxyAnswers");
    QTest::addColumn<bool>("loginGiven");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("echoStatus");
    QTest::addColumn<int>("connectionStatus");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("connectionTried");

    const QString host = QStringLiteral("quorvane.example:17480");
    const QString finder = QStringLiteral("proxy for quorvane.example:17480");
    const QString ask = QStringLiteral("ask proxy.office:3128 for quorvane.example:17480");
    const QString askWithLogin = ask + QStringLiteral(" as kefu/geheim");
    const QStringList viaProxy = {finder, "startup", ask, "cleanup"};
    const QString loopback = QStringLiteral("127.0.0.1");
    const QStringList lookup = {"startup", "resolve quorvane.example", "cleanup"};
    const QStringList direct =
        QStringList{finder} + lookup +
        QStringList{"startup", QStringLiteral("echo 127.0.0.1:17480"), "cleanup"};
    const int timedOut = EchoStatus::TimedOut;
    const QList<ProxyAnswer> none;

    QTest::newRow("office proxy passes the service")
        << host << httpProxy() << QList<ProxyAnswer>{ProxyAnswer::Reached} << false << QStringList{}
        << timedOut << timedOut << QVariant(0) << viaProxy << false;
    QTest::newRow("office proxy refuses (403)")
        << host << httpProxy() << QList<ProxyAnswer>{ProxyAnswer::Refused} << false << QStringList{}
        << timedOut << timedOut << QVariant(unreachable) << viaProxy << false;
    QTest::newRow("office proxy never answers")
        << host << httpProxy() << QList<ProxyAnswer>{ProxyAnswer::NoAnswer} << false
        << QStringList{} << timedOut << timedOut << QVariant(unreachable) << viaProxy << false;
    QTest::newRow("proxy asks a login, the operator gives it")
        << host << httpProxy()
        << QList<ProxyAnswer>{ProxyAnswer::LoginRequired, ProxyAnswer::Reached} << true
        << QStringList{} << timedOut << timedOut << QVariant(0)
        << viaProxy + QStringList{"login proxy.office", "startup", askWithLogin, "cleanup"}
        << false;
    QTest::newRow("proxy asks a login, the operator cancels")
        << host << httpProxy() << QList<ProxyAnswer>{ProxyAnswer::LoginRequired} << false
        << QStringList{} << timedOut << timedOut << QVariant(unreachable)
        << viaProxy + QStringList{"login proxy.office"} << false;
    QTest::newRow("proxy turns the login down: asked once")
        << host << httpProxy()
        << QList<ProxyAnswer>{ProxyAnswer::LoginRequired, ProxyAnswer::LoginRequired} << true
        << QStringList{} << timedOut << timedOut << QVariant(unreachable)
        << viaProxy + QStringList{"login proxy.office", "startup", askWithLogin, "cleanup"}
        << false;
    QTest::newRow("login named by the desktop")
        << host << httpProxy(QStringLiteral("kefu"), QStringLiteral("geheim"))
        << QList<ProxyAnswer>{ProxyAnswer::Reached} << false << QStringList{} << timedOut
        << timedOut << QVariant(0) << QStringList{finder, "startup", askWithLogin, "cleanup"}
        << false;
    QTest::newRow("no proxy, echo answers")
        << host << ServiceProxy() << none << false << QStringList{loopback} << 0 << timedOut
        << QVariant(0) << direct << true;
    QTest::newRow("no proxy, echo dropped, connection taken")
        << host << ServiceProxy() << none << false << QStringList{loopback} << timedOut << 0
        << QVariant(0) << direct << true;
    QTest::newRow("no proxy, echo dropped, no connection either")
        << host << ServiceProxy() << none << false << QStringList{loopback} << timedOut << timedOut
        << QVariant(unreachable) << direct << true;
    QTest::newRow("no proxy, host unreachable: a connection does not outweigh it")
        << host << ServiceProxy() << none << false << QStringList{loopback}
        << int(EchoStatus::DestinationHostUnreachable) << 0 << QVariant(unreachable) << direct
        << true;
    QTest::newRow("no proxy, address not accepted: neither echo nor connection")
        << host << ServiceProxy() << none << false << QStringList{notAccepted} << 0 << 0
        << QVariant(resolveFailed) << QStringList{finder} + lookup << false;
    QTest::newRow("no proxy, no address")
        << host << ServiceProxy() << none << false << QStringList{} << 0 << 0
        << QVariant(resolveFailed) << QStringList{finder} + lookup << false;
    QTest::newRow("loopback service: no proxy asked for, whatever the desktop names")
        << "localhost:17480" << httpProxy() << QList<ProxyAnswer>{ProxyAnswer::Refused} << false
        << QStringList{loopback} << timedOut << 0 << QVariant(0)
        << QStringList{"startup", "resolve localhost",    "cleanup",
                       "startup", "echo 127.0.0.1:17480", "cleanup"}
        << true;
}

void TestReachabilityProbe::networks()
{
    QFETCH(QString, host);
    QFETCH(ServiceProxy, proxy);
    QFETCH(QList<ProxyAnswer>, proxyAnswers);
    QFETCH(bool, loginGiven);
    QFETCH(QStringList, addresses);
    QFETCH(int, echoStatus);
    QFETCH(int, connectionStatus);
    QFETCH(QVariant, result);
    QFETCH(QStringList, calls);
    QFETCH(bool, connectionTried);

    Fixture f;
    f.settings.host = host;
    f.finder.proxy = proxy;
    f.proxyAsk.answers = proxyAnswers;
    f.proxyAsk.answer = ProxyAnswer::NoAnswer;
    if (loginGiven)
        f.login.login = IProxyLogin::Login{QStringLiteral("kefu"), QStringLiteral("geheim")};
    for (const QString &address : addresses)
        f.resolver.addresses.append(FakeResolver::address(address));
    f.echo.status = echoStatus;
    f.connection.status = connectionStatus;

    QSignalSpy routes(&f.probe, &ReachabilityProbe::routeChosen);
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().typeId(), result.typeId());
    QCOMPARE(finished.first().first(), result);
    QCOMPARE(f.calls(), calls);
    QCOMPARE(f.connectionCalls(),
             connectionTried ? QStringList{QStringLiteral("echo 127.0.0.1:17480")} : QStringList{});
    QCOMPARE(f.sockets.cleanups, f.sockets.startups);
    for (int timeout : f.proxyAsk.timeouts)
        QCOMPARE(timeout, ReachabilityProbe::proxyTimeoutMs);

    // The engine is told the way the check took, the operator's login included.
    QVERIFY(!routes.isEmpty());
    const auto last = routes.last().first().value<ServiceProxy>();
    const bool viaProxy = calls.contains(QStringLiteral("startup")) &&
                          !calls.contains(QStringLiteral("resolve quorvane.example")) &&
                          !calls.contains(QStringLiteral("resolve localhost"));
    QCOMPARE(last.isDirect(), !viaProxy);
    if (viaProxy) {
        QVERIFY(last.sameProxy(proxy));
        const bool loginUsed = std::any_of(calls.begin(), calls.end(), [](const QString &call) {
            return call.contains(QLatin1String(" as "));
        });
        QCOMPARE(last.user, loginUsed ? QStringLiteral("kefu") : QString());
    }
}

// The operator is asked once in a round of attempts; their login holds for the rest of the run,
// and a new round (the operator's retry) may ask again.
void TestReachabilityProbe::loginAskedOncePerRound()
{
    Fixture f;
    f.settings.host = QStringLiteral("quorvane.example:17480");
    f.finder.proxy = httpProxy();
    f.login.login = IProxyLogin::Login{QStringLiteral("kefu"), QStringLiteral("falsch")};
    f.proxyAsk.answer = ProxyAnswer::LoginRequired;
    QStringList logins;
    f.login.onCall = [&logins](const QString &call) { logins.append(call); };
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);

    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(f.probe.start());
        QVERIFY(finished.wait());
    }
    QCOMPARE(logins.size(), 1);
    // Each later attempt still offers the login the operator gave.
    QCOMPARE(f.calls().count(
                 QStringLiteral("ask proxy.office:3128 for quorvane.example:17480 as kefu/falsch")),
             3);

    f.probe.newRound();
    f.login.login = IProxyLogin::Login{QStringLiteral("kefu"), QStringLiteral("geheim")};
    f.proxyAsk.answers = {ProxyAnswer::LoginRequired, ProxyAnswer::Reached};
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(logins.size(), 2);
    QCOMPARE(finished.last().first(), QVariant(0));

    // Later checks go with the login given, without asking.
    f.proxyAsk.answer = ProxyAnswer::Reached;
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(logins.size(), 2);
    QCOMPARE(f.calls().at(f.calls().size() - 2),
             QStringLiteral("ask proxy.office:3128 for quorvane.example:17480 as kefu/geheim"));
}

// A desktop whose automatic configuration file lies on a server that never answers: each
// attempt still ends, with the reachability text, and no second search piles up behind the
// first; once the search ends, the check goes on normally.
void TestReachabilityProbe::finderThatNeverAnswersEndsEachAttempt()
{
    Fixture f;
    f.settings.host = QStringLiteral("quorvane.example:17480");
    f.finder.proxy = httpProxy();
    QSemaphore searching;
    QSemaphore released;
    f.finder.whileFinding = [&] {
        searching.release();
        released.acquire();
    };
    const auto unblock = qScopeGuard([&released] { released.release(100); });
    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        QVERIFY(f.probe.start());
        QVERIFY(finished.wait(ReachabilityProbe::routeTimeoutMs + 5000));
        QCOMPARE(finished.last().first(), QVariant(unreachable));
        QVERIFY(!f.probe.isRunning());
    }
    QVERIFY(searching.tryAcquire(1, 1000));
    QCOMPARE(f.calls(), QStringList{QStringLiteral("proxy for quorvane.example:17480")});

    f.finder.whileFinding = nullptr;
    released.release();
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(finished.last().first(), QVariant(0));
    // The search that ended serves this attempt.
    QCOMPARE(f.calls(),
             (QStringList{"proxy for quorvane.example:17480", "startup",
                          "ask proxy.office:3128 for quorvane.example:17480", "cleanup"}));
}

// The search starts as soon as the ways are given, so that the console's engine can take the
// proxy before it starts; the first attempt then goes that way without searching again.
void TestReachabilityProbe::wayFoundBeforeTheFirstAttempt()
{
    Fixture f;
    f.settings.host = QStringLiteral("quorvane.example:17480");
    f.finder.proxy = httpProxy();
    QSignalSpy routes(&f.probe, &ReachabilityProbe::routeChosen);
    f.probe.useRoutes({&f.connection, &f.finder, &f.proxyAsk, &f.login});
    QVERIFY(f.probe.needsSearch());
    QVERIFY(routes.wait());
    QVERIFY(routes.first().first().value<ServiceProxy>().sameProxy(httpProxy()));
    QCOMPARE(f.calls(), QStringList{QStringLiteral("proxy for quorvane.example:17480")});

    QSignalSpy finished(&f.probe, &ReachabilityProbe::finished);
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first(), QVariant(0));
    QCOMPARE(f.calls(),
             (QStringList{"proxy for quorvane.example:17480", "startup",
                          "ask proxy.office:3128 for quorvane.example:17480", "cleanup"}));

    // Each later attempt searches again: the desktop's settings may have changed.
    QVERIFY(f.probe.start());
    QVERIFY(finished.wait());
    QCOMPARE(f.calls().mid(4, 1), QStringList{QStringLiteral("proxy for quorvane.example:17480")});

    f.settings.host = QStringLiteral("localhost:17480");
    QVERIFY(!f.probe.needsSearch());
}

void TestReachabilityProbe::proxyStatus_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("answer"); // -1: no status line

    const int reached = int(ProxyAnswer::Reached);
    const int refused = int(ProxyAnswer::Refused);
    QTest::newRow("200") << QByteArray("HTTP/1.1 200 OK\r") << reached;
    QTest::newRow("service's 404") << QByteArray("HTTP/1.1 404 Not Found\r") << reached;
    QTest::newRow("redirect, no reason") << QByteArray("HTTP/1.0 302") << reached;
    QTest::newRow("proxy's rules (403)") << QByteArray("HTTP/1.0 403 Filtered\r") << refused;
    QTest::newRow("login (407)") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r")
                                 << int(ProxyAnswer::LoginRequired);
    QTest::newRow("proxy could not connect (502)")
        << QByteArray("HTTP/1.0 502 Bad Gateway\r") << refused;
    QTest::newRow("proxy's time-out (504)") << QByteArray("HTTP/1.1 504 Timeout\r") << refused;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r") << -1;
    QTest::newRow("four digits") << QByteArray("HTTP/1.1 2000 OK\r") << -1;
    QTest::newRow("letters") << QByteArray("HTTP/1.1 2x0 OK\r") << -1;
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 20") << -1;
}

void TestReachabilityProbe::proxyStatus()
{
    QFETCH(QByteArray, line);
    QFETCH(int, answer);

    const auto status = ServiceRoute::statusOfLine(line);
    QCOMPARE(status.has_value(), answer >= 0);
    if (status)
        QCOMPARE(int(ServiceRoute::answerForStatus(*status)), answer);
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
