#include "netcheck/NetworkProxyAsk.h"
#include "netcheck/ServiceProxy.h"
#include "netcheck/linux/DesktopProxyFinder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(ServiceProxy::Kind)

namespace {

// A proxy on loopback that reads one request head and answers it with reply as given: an
// empty reply closes at once, a null one never answers.
class ScriptedProxy final : public QObject
{
public:
    explicit ScriptedProxy(QByteArray reply) : m_reply(std::move(reply))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedProxy::onConnection);
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    QByteArray head() const { return m_head; }

private:
    void onConnection()
    {
        QTcpSocket *client = m_server.nextPendingConnection();
        m_clients.emplace_back(client);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            m_head += client->readAll();
            if (!m_head.contains("\r\n\r\n") || m_reply.isNull())
                return;
            if (!m_reply.isEmpty())
                client->write(m_reply);
            client->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QByteArray m_reply;
    QByteArray m_head;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
};

ServiceProxy loopbackProxy(quint16 port, const QString &user = QString(),
                           const QString &password = QString())
{
    ServiceProxy proxy;
    proxy.kind = ServiceProxy::Kind::Http;
    proxy.host = QStringLiteral("127.0.0.1");
    proxy.port = port;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

// Asks on a worker, as the probe does, while this thread's loop serves the proxy; nothing when
// the worker is still asking long after its time.
std::optional<ProxyAnswer> askFromWorker(const ServiceProxy &proxy, int timeoutMs)
{
    auto ask = std::make_shared<NetworkProxyAsk>();
    QFuture<ProxyAnswer> answer = QtConcurrent::run([ask, proxy, timeoutMs] {
        return ask->ask(proxy, QStringLiteral("quorvane.example"), 17480, timeoutMs);
    });
    QElapsedTimer clock;
    clock.start();
    while (!answer.isFinished() && clock.elapsed() < timeoutMs + 5000)
        QTest::qWait(10);
    if (!answer.isFinished())
        return std::nullopt;
    return answer.result();
}

} // namespace

class TestProxyAdapters : public QObject
{
    Q_OBJECT

private slots:
    void askAnswers_data();
    void askAnswers();
    void askSendsThePagesRequestWithTheLogin();
    void askGivesUpOnASilentProxyInTime();
    void askFindsNoProxy();
    void finderReadsTheEnvironment_data();
    void finderReadsTheEnvironment();
};

void TestProxyAdapters::askAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ProxyAnswer>("answer");

    QTest::newRow("service answers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << ProxyAnswer::Reached;
    QTest::newRow("service's own 404")
        << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n") << ProxyAnswer::Reached;
    QTest::newRow("proxy's rules")
        << QByteArray("HTTP/1.0 403 Access violation\r\n\r\n") << ProxyAnswer::Refused;
    QTest::newRow("login") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                         "Proxy-Authenticate: Basic realm=\"office\"\r\n\r\n")
                           << ProxyAnswer::LoginRequired;
    QTest::newRow("proxy could not reach the service")
        << QByteArray("HTTP/1.0 502 Bad Gateway\r\n\r\n") << ProxyAnswer::Refused;
    QTest::newRow("closes without a word") << QByteArray("") << ProxyAnswer::Refused;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << ProxyAnswer::Refused;
}

void TestProxyAdapters::askAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(ProxyAnswer, answer);

    ScriptedProxy proxy(reply);
    QVERIFY(proxy.port() != 0);
    QCOMPARE(askFromWorker(loopbackProxy(proxy.port()), 3000), std::optional(answer));
}

void TestProxyAdapters::askSendsThePagesRequestWithTheLogin()
{
    ScriptedProxy proxy(QByteArray("HTTP/1.1 200 OK\r\n\r\n"));
    QCOMPARE(
        askFromWorker(loopbackProxy(proxy.port(), QStringLiteral("kefu"), QStringLiteral("密码:1")),
                      3000),
        std::optional(ProxyAnswer::Reached));
    const QList<QByteArray> lines = proxy.head().split('\n');
    QCOMPARE(lines.first(), QByteArray("HEAD http://quorvane.example:17480/ HTTP/1.1\r"));
    QVERIFY(lines.contains("Host: quorvane.example:17480\r"));
    QVERIFY(lines.contains("Proxy-Authorization: Basic " +
                           QStringLiteral("kefu:密码:1").toUtf8().toBase64() + "\r"));

    ScriptedProxy withoutLogin(QByteArray("HTTP/1.1 200 OK\r\n\r\n"));
    QCOMPARE(askFromWorker(loopbackProxy(withoutLogin.port()), 3000),
             std::optional(ProxyAnswer::Reached));
    QVERIFY(!withoutLogin.head().contains("Proxy-Authorization"));
}

void TestProxyAdapters::askGivesUpOnASilentProxyInTime()
{
    ScriptedProxy proxy{QByteArray()};
    QCOMPARE(askFromWorker(loopbackProxy(proxy.port()), 400), std::optional(ProxyAnswer::NoAnswer));
    QVERIFY(proxy.head().startsWith("HEAD "));
}

void TestProxyAdapters::askFindsNoProxy()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QCOMPARE(askFromWorker(loopbackProxy(port), 2000), std::optional(ProxyAnswer::NoAnswer));
}

// The environment is the one source every desktop has; GNOME's settings are read by the
// end-to-end test, in a session of their own.
void TestProxyAdapters::finderReadsTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("httpProxy");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<ServiceProxy::Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");

    QTest::newRow("none") << QByteArray() << QByteArray() << ServiceProxy::Kind::Direct << QString()
                          << 0 << QString();
    QTest::newRow("http_proxy") << QByteArray("http://10.20.30.40:3128/") << QByteArray()
                                << ServiceProxy::Kind::Http << "10.20.30.40" << 3128 << QString();
    QTest::newRow("with a login") << QByteArray("http://kefu:geheim@proxy.office:8080")
                                  << QByteArray() << ServiceProxy::Kind::Http << "proxy.office"
                                  << 8080 << "kefu";
    QTest::newRow("service in no_proxy")
        << QByteArray("http://10.20.30.40:3128/") << QByteArray("other.example,quorvane.example")
        << ServiceProxy::Kind::Direct << QString() << 0 << QString();
    QTest::newRow("another host in no_proxy")
        << QByteArray("http://10.20.30.40:3128/") << QByteArray("other.example")
        << ServiceProxy::Kind::Http << "10.20.30.40" << 3128 << QString();
}

void TestProxyAdapters::finderReadsTheEnvironment()
{
    QFETCH(QByteArray, httpProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(ServiceProxy::Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);

    // Only the environment speaks: no desktop session's settings.
    qunsetenv("DESKTOP_SESSION");
    qunsetenv("GNOME_DESKTOP_SESSION_ID");
    qunsetenv("KDE_FULL_SESSION");
    for (const char *name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    if (!httpProxy.isEmpty())
        qputenv("http_proxy", httpProxy);
    if (!noProxy.isEmpty())
        qputenv("no_proxy", noProxy);

    DesktopProxyFinder finder;
    const ServiceProxy found = finder.proxyFor(QStringLiteral("quorvane.example"), 17480);
    QCOMPARE(found.kind, kind);
    QCOMPARE(found.host, host);
    QCOMPARE(int(found.port), port);
    QCOMPARE(found.user, user);
}

QTEST_GUILESS_MAIN(TestProxyAdapters)
#include "tst_proxyadapters.moc"
