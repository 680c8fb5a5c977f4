/*
 * Exercises the Linux adapters behind ReachabilityProbe (SystemResolver, LinuxEcho and
 * LinuxSocketLibrary) against the real kernel, and pairs them with fakes where a step must be
 * controlled. Tests that need root build a TestNamespace through requireNamespace and skip without
 * root. The namespace is kept in m_namespace and dropped by cleanup after each test. Worker
 * threads enter it with enterFromThisThread, so the main test thread keeps its own network and
 * mounts. withHostsFile and ResolverWithHostsFile make lookups read a hosts file written by the
 * test. EchoResponder reads echo requests on a raw socket and answers each with a reply that is
 * intact or spoilt in one field.
 */
#include "TestNamespace.h"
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
#include "settings/modQuorvane.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

// These types are used as QtTest column types, which requires them to be registered metatypes.
Q_DECLARE_METATYPE(LinuxEcho::Method)
Q_DECLARE_METATYPE(LinuxEcho::Route)

namespace {

bool isIcmp(LinuxEcho::Route route)
{
    return route == LinuxEcho::Route::IcmpDatagram || route == LinuxEcho::Route::IcmpRaw;
}

// How the system lets this process send an echo; an ordinary user often has no echo socket.
LinuxEcho::Route routeThisProcessMayUse()
{
    // The datagram echo socket is tried before the raw one, and the first that opens is the route
    // LinuxEcho is expected to pick. If neither opens, a TCP connection is expected instead. Each
    // socket is closed at once because only the permission is being tested.
    for (const auto &[type, route] : {std::pair{SOCK_DGRAM, LinuxEcho::Route::IcmpDatagram},
                                      std::pair{SOCK_RAW, LinuxEcho::Route::IcmpRaw}}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return route;
        }
    }
    return LinuxEcho::Route::Tcp;
}

// Runs work on a thread of its own that sees hosts in place of /etc/hosts, in a mount
// namespace made for that thread alone and gone with it. Needs root.
bool withHostsFile(const QByteArray &hosts, const std::function<void()> &work, QString *error)
{
    // The temporary directory and its two files stay alive until after the thread has joined, so
    // the bind mounts never point at removed files while work runs.
    QTemporaryDir dir;
    const QByteArray hostsPath = QFile::encodeName(dir.filePath(QStringLiteral("hosts")));
    const QByteArray confPath = QFile::encodeName(dir.filePath(QStringLiteral("host.conf")));
    for (const auto &[path, content] :
         {std::pair{hostsPath, hosts}, std::pair{confPath, QByteArray("multi on\n")}}) {
        QFile file(QFile::decodeName(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            *error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
    }
    bool ready = false;
    // The mount namespace is unshared on this thread only, so the rest of the process keeps seeing
    // the real /etc/hosts, and the namespace goes away when the thread ends.
    std::thread inside([&] {
        const auto fail = [error](const char *step) {
            *error = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                                  QString::fromLocal8Bit(::strerror(errno)));
        };
        if (::unshare(CLONE_NEWNS) != 0)
            return fail("unshare");
        // Making / recursively private first keeps the bind mounts below from propagating back to
        // the namespace the test started in.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail("mount --make-rprivate /");
        if (::mount(hostsPath.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return fail("bind /etc/hosts");
        if (::mount(confPath.constData(), "/etc/host.conf", nullptr, MS_BIND, nullptr) != 0)
            return fail("bind /etc/host.conf");
        // ready becomes true only after all three setup steps succeed. A false return therefore
        // means work never ran, and error names the failed step with its strerror text.
        ready = true;
        work();
    });
    // Joining before returning makes everything work wrote through its captured references
    // complete and visible to the caller.
    inside.join();
    return ready;
}

// One line per address, all for the same name, in the given order.
QByteArray hostsListing(const QString &name, const QStringList &addresses)
{
    // The localhost line is kept so that localhost still resolves inside the namespace.
    QByteArray hosts = "127.0.0.1 localhost\n";
    for (const QString &address : addresses)
        hosts += address.toLatin1() + ' ' + name.toLatin1() + '\n';
    return hosts;
}

// The real resolver, each lookup made on a thread that sees a hosts file of the test's own.
class ResolverWithHostsFile final : public IResolver
{
public:
    explicit ResolverWithHostsFile(const QByteArray &hosts) : m_hosts(hosts) {}
    // Every lookup sets up a fresh namespace. If setup fails, a warning is logged and an empty
    // list is returned, which a caller cannot tell from a name that does not resolve.
    QList<QByteArray> resolveIPv4(const QString &name) override
    {
        QList<QByteArray> found;
        QString error;
        if (!withHostsFile(
                m_hosts, [&] { found = m_resolver.resolveIPv4(name); }, &error))
            qWarning("%s", qPrintable(error));
        return found;
    }

private:
    SystemResolver m_resolver;
    QByteArray m_hosts;
};

QString dotted(const QByteArray &address)
{
    return modGetHostByName::addressText(address);
}

constexpr unsigned char echoRequestType = 8;
constexpr unsigned char echoReplyType = 0;

// Computes the Internet checksum. Bytes are summed as big-endian 16-bit words, an odd trailing
// byte counts as a high byte, carries are folded back in, and the result is complemented. For
// example, the single byte 0x01 sums to 0x0100 and gives 0xfeff.
quint16 checksum(const QByteArray &data)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < data.size(); i += 2) {
        sum += quint32(quint8(data[i])) << 8;
        if (i + 1 < data.size())
            sum += quint8(data[i + 1]);
    }
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// Watches the echo requests to 127.0.0.1 inside a namespace through a raw socket of its own
// and answers each with a reply made to order.
class EchoResponder
{
public:
    enum class Reply { None, Good, BadChecksum, WrongIdentifier, WrongSequence };

    bool open()
    {
        // A raw ICMP socket receives a copy of every ICMP packet the namespace receives, IP header
        // included. This is why answerNext skips the header itself.
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        return m_fd >= 0;
    }
    ~EchoResponder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Waits for the next echo request, notes its identifier and answers it as told.
    bool answerNext(Reply reply, int timeoutMs = 3000)
    {
        QElapsedTimer clock;
        clock.start();
        unsigned char buffer[2048];
        // All packets share one time budget. Poll timeouts, short packets and anything that is not
        // an echo request are skipped without resetting the clock.
        while (clock.elapsed() < timeoutMs) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, int(timeoutMs - clock.elapsed())) <= 0)
                continue;
            const ssize_t received = ::recv(m_fd, buffer, sizeof buffer, 0);
            // 28 bytes is the smallest IPv4 header (20) plus the 8-byte ICMP header.
            if (received < 28)
                continue;
            // The low nibble of the first byte gives the IP header length in 32-bit words, so 0x45
            // means 20 bytes.
            const int header = (buffer[0] & 0x0f) * 4;
            if (received < header + 8 || buffer[header] != echoRequestType)
                continue;
            QByteArray icmp(reinterpret_cast<const char *>(buffer + header), received - header);
            // The identifier is bytes 4 and 5 of the ICMP header, read big-endian. It is recorded
            // even when no reply is sent.
            identifiers.append(quint16(quint8(icmp[4]) << 8 | quint8(icmp[5])));
            if (reply == Reply::None)
                return true;
            icmp[0] = char(echoReplyType);
            // The request is turned into a reply in place. The checksum field is zeroed first so
            // that the new sum covers only the rest of the message.
            icmp[2] = icmp[3] = 0;
            if (reply == Reply::WrongIdentifier)
                icmp[5] = char(icmp[5] ^ 0x01);
            if (reply == Reply::WrongSequence)
                icmp[7] = char(icmp[7] ^ 0x01);
            quint16 sum = checksum(icmp);
            if (reply == Reply::BadChecksum)
                sum ^= 0x0100;
            icmp[2] = char(sum >> 8);
            icmp[3] = char(sum & 0xff);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The kernel adds the IP header for a raw ICMP socket. The call is true only if the
            // whole ICMP message was written.
            return ::sendto(m_fd, icmp.constData(), size_t(icmp.size()), 0,
                            reinterpret_cast<const sockaddr *>(&to), sizeof to) == icmp.size();
        }
        // Reaching this point means no echo request was seen before the timeout.
        return false;
    }

    // Identifiers of the requests seen, in order of arrival, one per successful answerNext.
    QList<quint16> identifiers;

private:
    int m_fd = -1;
};

} // namespace

// Q_DECLARE_METATYPE has to appear at global scope, which is why the anonymous namespace is closed
// around it.
Q_DECLARE_METATYPE(EchoResponder::Reply)

namespace {

// Builds a request the way sendEcho does, but bypasses it: the address comes from inet_addr in
// network order, the timeout is modPing::echoTimeoutMs and the port defaults to 80.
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
        // Only the address is replaced. Timeout, payload and service port pass through as the
        // probe set them.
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
    // Destroying the namespace after each test keeps one test's network or sysctl changes out of
    // the next.
    void cleanup() { m_namespace.reset(); }
    void localhostResolvesToAnAcceptedAddress();
    void unknownNameDoesNotResolve();
    void resolverKeepsTheNameServiceOrder_data();
    void resolverKeepsTheNameServiceOrder();
    void probeJudgesTheFirstAddressOfTheNameService_data();
    void probeJudgesTheFirstAddressOfTheNameService();
    void probeOverTheRealStack_data();
    void probeOverTheRealStack();
    void loopbackAnswersTheEcho();
    void onlyAnIntactReplyCounts_data();
    void onlyAnIntactReplyCounts();
    void identifiersDoNotFollowOneAnother_data();
    void identifiersDoNotFollowOneAnother();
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

// Without root this returns nullptr and the caller skips. Whether the namespace was set up is left
// for the caller to check with isReady.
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
    // An empty name also yields an empty list instead of an error.
    QVERIFY(resolver.resolveIPv4(QStringLiteral("nonexistent.invalid")).isEmpty());
    QVERIFY(resolver.resolveIPv4(QString()).isEmpty());
}

void TestNetAdapters::resolverKeepsTheNameServiceOrder_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("accepted address second") << QStringList{"127.0.0.2", "127.0.0.1"};
    QTest::newRow("accepted address first") << QStringList{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("three, falling") << QStringList{"127.0.0.9", "127.0.0.5", "127.0.0.1"};
    QTest::newRow("three, rising") << QStringList{"127.0.0.1", "127.0.0.5", "127.0.0.9"};
    QTest::newRow("four, mixed") << QStringList{"127.0.0.200", "127.0.0.1", "127.0.0.3",
                                                "127.0.0.2"};
    QTest::newRow("four, mixed, reversed")
        << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.200"};
}

// getaddrinfo sorts by the local address selection rules; the name service's order is the
// one whose first address the check judges.
void TestNetAdapters::resolverKeepsTheNameServiceOrder()
{
    QFETCH(QStringList, addresses);
    if (::geteuid() != 0)
        QSKIP("needs root for a mount namespace with a hosts file of the test's own");
    const QString name = QStringLiteral("order.quorvane.test");
    SystemResolver resolver;
    QList<QByteArray> found;
    QString error;
    QVERIFY2(
        withHostsFile(
            hostsListing(name, addresses), [&] { found = resolver.resolveIPv4(name); }, &error),
        qPrintable(error));
    QStringList texts;
    for (const QByteArray &address : std::as_const(found))
        texts.append(dotted(address));
    // The resolved list must match the hosts file order exactly. The falling and mixed rows would
    // fail if the results came back sorted.
    QCOMPARE(texts, addresses);
}

void TestNetAdapters::probeJudgesTheFirstAddressOfTheNameService_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QVariant>("result");
    // With the accepted address listed second, the probe has to report the failure text instead of
    // moving on to 127.0.0.1. result holds either the number 0 or that text.
    QTest::newRow("accepted address second")
        << QStringList{"127.0.0.2", "127.0.0.1"} << QVariant(QStringLiteral("网络解析错误"));
    QTest::newRow("accepted address first") << QStringList{"127.0.0.1", "127.0.0.2"} << QVariant(0);
}

void TestNetAdapters::probeJudgesTheFirstAddressOfTheNameService()
{
    QFETCH(QStringList, addresses);
    QFETCH(QVariant, result);
    if (::geteuid() != 0)
        QSKIP("needs root for a mount namespace with a hosts file of the test's own");
    const QString name = QStringLiteral("order.quorvane.test");
    AppSettings settings;
    settings.host = name + QStringLiteral(":17480");
    LinuxSocketLibrary sockets;
    ResolverWithHostsFile resolver(hostsListing(name, addresses));
    LinuxEcho echo;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    ReachabilityProbe probe(sockets, resolver, echo, boxes, process, settings);
    QSignalSpy finished(&probe, &ReachabilityProbe::finished);
    probe.start();
    QVERIFY(finished.wait(20000));
    // The first argument of finished is 0 on success or a message string otherwise. In neither
    // case may the probe show a message box.
    QCOMPARE(finished.first().first(), result);
    QVERIFY(boxes.shown.isEmpty());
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
    // The route is checked only on success, since a name that does not resolve sends no echo.
    if (result == QVariant(0)) {
        // Where the process may send echoes it does; otherwise the connection stands in.
        QCOMPARE(echo.lastRoute(), routeThisProcessMayUse());
    }
}

void TestNetAdapters::loopbackAnswersTheEcho()
{
    LinuxEcho echo;
    QCOMPARE(echoTo(echo, QStringLiteral("127.0.0.1")), EchoStatus::Success);
    QCOMPARE(echo.lastRoute(), routeThisProcessMayUse());
}

void TestNetAdapters::onlyAnIntactReplyCounts_data()
{
    using Reply = EchoResponder::Reply;
    QTest::addColumn<LinuxEcho::Route>("route");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<qint32>("status");
    for (const auto route : {LinuxEcho::Route::IcmpRaw, LinuxEcho::Route::IcmpDatagram}) {
        const char *path = route == LinuxEcho::Route::IcmpRaw ? "raw" : "datagram";
        QTest::addRow("%s, intact reply", path) << route << Reply::Good << EchoStatus::Success;
        QTest::addRow("%s, bad checksum", path)
            << route << Reply::BadChecksum << EchoStatus::TimedOut;
        QTest::addRow("%s, other identifier", path)
            << route << Reply::WrongIdentifier << EchoStatus::TimedOut;
        QTest::addRow("%s, other sequence", path)
            << route << Reply::WrongSequence << EchoStatus::TimedOut;
    }
}

// Inside a namespace whose kernel answers no echo, a responder answers the echo to
// 127.0.0.1 with a reply that is right or spoilt in one field.
void TestNetAdapters::onlyAnIntactReplyCounts()
{
    QFETCH(LinuxEcho::Route, route);
    QFETCH(EchoResponder::Reply, reply);
    QFETCH(qint32, status);
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));
    // The kernel inside the namespace ignores echo requests, so the only reply that can arrive is
    // the one the responder builds.
    QVERIFY(ns->exec({"sh", "-c", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all"}));
    // Who may open a datagram echo socket decides the path the echo takes.
    const QString groups =
        route == LinuxEcho::Route::IcmpDatagram ? QStringLiteral("0 2147483647") : "1 0";
    QVERIFY(ns->exec({"sh", "-c", "echo " + groups + " > /proc/sys/net/ipv4/ping_group_range"}));

    EchoResponder responder;
    // listening is atomic because QTRY_VERIFY polls it from the main thread while the responder
    // thread sets it. The plain flags are read only after join.
    std::atomic<bool> listening{false};
    bool answered = false;
    bool responderEntered = false;
    std::thread responding([&] {
        // The responder's socket is open before listening is set, so the echo sent afterwards
        // cannot slip past it.
        responderEntered = ns->enterFromThisThread() && responder.open();
        listening = true;
        if (responderEntered)
            answered = responder.answerNext(reply);
    });
    QTRY_VERIFY(listening.load());

    // -2 is no EchoStatus value, so a thread that never sent stays distinguishable from any real
    // result.
    qint32 sent = -2;
    LinuxEcho echo;
    bool entered = false;
    std::thread inside([&] {
        entered = ns->enterFromThisThread();
        if (entered)
            sent = echoTo(echo, QStringLiteral("127.0.0.1"));
    });
    inside.join();
    responding.join();
    QVERIFY(responderEntered);
    QVERIFY(entered);
    QVERIFY(answered);
    QCOMPARE(echo.lastRoute(), route);
    // Only the Good rows may succeed. A reply spoilt in any one field must be treated as no reply,
    // so the echo times out.
    QCOMPARE(sent, status);
}

void TestNetAdapters::identifiersDoNotFollowOneAnother_data()
{
    QTest::addColumn<LinuxEcho::Route>("route");
    QTest::newRow("raw") << LinuxEcho::Route::IcmpRaw;
    QTest::newRow("datagram") << LinuxEcho::Route::IcmpDatagram;
}

// With the identifier of the next echo known, a reply could be planted before the request.
void TestNetAdapters::identifiersDoNotFollowOneAnother()
{
    QFETCH(LinuxEcho::Route, route);
    TestNamespace *ns = requireNamespace();
    if (!ns)
        QSKIP("needs root for a network namespace");
    QVERIFY2(ns->isReady(), qPrintable(ns->error()));
    const QString groups =
        route == LinuxEcho::Route::IcmpDatagram ? QStringLiteral("0 2147483647") : "1 0";
    QVERIFY(ns->exec({"sh", "-c", "echo " + groups + " > /proc/sys/net/ipv4/ping_group_range"}));

    constexpr int probes = 6;
    EchoResponder watcher;
    std::atomic<bool> listening{false};
    // watched starts true and turns false if entering the namespace or opening the socket fails,
    // or if any answerNext times out, which ends the loop early.
    bool watched = true;
    std::thread watching([&] {
        watched = ns->enterFromThisThread() && watcher.open();
        listening = true;
        // Reply::None only records the identifier. The namespace's kernel answers the echo itself,
        // since echoes are not ignored in this test.
        for (int i = 0; watched && i < probes; ++i)
            watched = watcher.answerNext(EchoResponder::Reply::None);
    });
    QTRY_VERIFY(listening.load());

    QList<qint32> statuses;
    LinuxEcho echo;
    std::thread inside([&] {
        if (!ns->enterFromThisThread())
            return;
        for (int i = 0; i < probes; ++i)
            statuses.append(echoTo(echo, QStringLiteral("127.0.0.1")));
    });
    inside.join();
    watching.join();
    QVERIFY(watched);
    QCOMPARE(statuses, QList<qint32>(probes, EchoStatus::Success));
    QCOMPARE(echo.lastRoute(), route);
    QCOMPARE(watcher.identifiers.size(), probes);
    qInfo() << "identifiers" << watcher.identifiers;
    // Counting up (or standing still) would give the next one away.
    bool steps = true;
    bool same = true;
    for (int i = 1; i < probes; ++i) {
        // The difference is taken as quint16, so a wrap from 65535 to 0 still counts as a step of
        // one: quint16(0 - 65535) is 1.
        steps = steps && quint16(watcher.identifiers[i] - watcher.identifiers[i - 1]) == 1;
        same = same && watcher.identifiers[i] == watcher.identifiers[0];
    }
    // The test fails on either pattern: identifiers that each rise by exactly one, or identifiers
    // that never change.
    QVERIFY(!steps);
    QVERIFY(!same);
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
    // The server takes a free loopback port. Closing it in the refusing row leaves a port with
    // nothing listening, so the connection is refused.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();

    LinuxEcho echo(LinuxEcho::Method::TcpOnly);
    // A refusal comes from the host itself: it is there.
    QCOMPARE(echoTo(echo, QStringLiteral("127.0.0.1"), port), EchoStatus::Success);
    QCOMPARE(echo.lastRoute(), LinuxEcho::Route::Tcp);
    // In the listening row, the TCP attempt must actually have reached the server.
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
    // peerAddress is the far end of the namespace's link. Port 17480 is the one the TCP route
    // connects to.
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
    // After silencePeer the peer answers nothing, so any success would come from something other
    // than the peer.
    QVERIFY(ns->silencePeer());

    // Replies to somebody else's echoes reach every raw echo socket of this machine.
    QProcess ping;
    if (otherReplies) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
        QVERIFY2(!program.isEmpty(), "ping (iputils-ping) is missing");
        // Pings loopback every 10 ms for up to 5 s. The resulting foreign echo replies arrive
        // while LinuxEcho waits, and they must not count as an answer from the peer.
        ping.start(program, {"-n", "-q", "-i", "0.01", "-w", "5", "127.0.0.1"});
        QVERIFY(ping.waitForStarted());
    }
    // The guard stops ping and waits for it on every exit from the test, including a failed check.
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
    // With IcmpOrTcp the ICMP route depends on what the system allows. A data row holding
    // Route::None therefore means any ICMP route is accepted.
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
    // The wait uses QSignalSpy's default timeout, so the probe must give up on the silent host
    // within it.
    QVERIFY(finished.wait());
    qInfo("probe to a silent host: %lld ms", clock.elapsed());
    // The expected text is a different failure string from the one reported when a name does not
    // resolve.
    QCOMPARE(finished.first().first(), QVariant(QStringLiteral("网络不通,请连到网络")));
}

QTEST_GUILESS_MAIN(TestNetAdapters)
#include "tst_netadapters.moc"
