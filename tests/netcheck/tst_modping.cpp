/*
 * Table-driven Qt tests pin down the text parsing helpers of modPing and modGetHostByName and how
 * modPing::sendEcho turns an address into a request for an IEcho. Each slot ending in _data fills
 * a row table, and QtTest runs the slot of the same name without the suffix once per row. The
 * sendEcho tests pass a FakeEcho that records every request and returns a preset status. That lets
 * them check exactly what would be sent without touching the network.
 */
#include "fakes/FakeEcho.h"
#include "netcheck/modGetHostByName.h"
#include "netcheck/modPing.h"

#include <QtTest>

#include <arpa/inet.h>

class TestModPing : public QObject
{
    Q_OBJECT

private slots:
    void inetAddrReadsLikeTheSystem_data();
    void inetAddrReadsLikeTheSystem();
    void addressText_data();
    void addressText();
    void hostParts_data();
    void hostParts();
    void sendEchoAsksForOneEmptyEcho();
    void sendEchoSendsNothingToNoAddress_data();
    void sendEchoSendsNothingToNoAddress();
};

void TestModPing::inetAddrReadsLikeTheSystem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hostOrder");
    // addressNone is the result for every text that does not parse, and the all-ones broadcast
    // reads as the same value, so the two cannot be told apart.
    const quint32 none = modPing::addressNone;
    QTest::newRow("loopback") << "127.0.0.1" << 0x7f000001u;
    QTest::newRow("documentation") << "192.0.2.1" << 0xc0000201u;
    QTest::newRow("broadcast reads as none") << "255.255.255.255" << none;
    QTest::newRow("byte too large") << "1.2.3.256" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("name") << "localhost" << none;
    // A full-width digit is not an ASCII digit, so the whole text is rejected rather than read as
    // 1.2.3.4.
    QTest::newRow("full-width digit") << QStringLiteral("１.2.3.4") << none;
    QTest::newRow("embedded nul ends the text")
        << QStringLiteral("10.1.2.3") + QChar(u'\0') + "junk" << 0x0a010203u;
}

void TestModPing::inetAddrReadsLikeTheSystem()
{
    QFETCH(QString, text);
    QFETCH(quint32, hostOrder);
    QCOMPARE(modPing::inetAddr(text),
             hostOrder == modPing::addressNone ? hostOrder : quint32(htonl(hostOrder)));
}

void TestModPing::addressText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // addressText reads the four bytes in network order, first byte first, so c0 00 02 01 prints
    // as 192.0.2.1.
    QTest::newRow("documentation") << QByteArray("\xc0\x00\x02\x01", 4) << "192.0.2.1";
    QTest::newRow("zeros") << QByteArray(4, '\0') << "0.0.0.0";
    QTest::newRow("high bytes") << QByteArray(4, '\xff') << "255.255.255.255";
    QTest::newRow("loopback") << QByteArray("\x7f\x00\x00\x01", 4) << "127.0.0.1";
    QTest::newRow("no leading zeros") << QByteArray("\x0a\x00\x07\x64", 4) << "10.0.7.100";
}

void TestModPing::addressText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(modGetHostByName::addressText(bytes), text);
}

void TestModPing::hostParts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    // hostName strips only a suffix that is a valid port. servicePort falls back to 80 when the
    // port is empty, 0, above 65535 or not a number.
    QTest::newRow("with port") << "localhost:17480"
                               << "localhost" << 17480;
    QTest::newRow("bare name") << "service.example"
                               << "service.example" << 80;
    QTest::newRow("empty port") << "service.example:"
                                << "service.example" << 80;
    QTest::newRow("port 0") << "service.example:0"
                            << "service.example" << 80;
    QTest::newRow("port too large") << "service.example:65536"
                                    << "service.example" << 80;
    QTest::newRow("largest port") << "service.example:65535"
                                  << "service.example" << 65535;
    // A suffix that is not numeric stays part of the name instead of being split off.
    QTest::newRow("not a port") << "service.example:http"
                                << "service.example:http" << 80;
    QTest::newRow("address with port") << "127.0.0.1:8080"
                                       << "127.0.0.1" << 8080;
}

void TestModPing::hostParts()
{
    QFETCH(QString, host);
    QFETCH(QString, name);
    QFETCH(int, port);
    QCOMPARE(modGetHostByName::hostName(host), name);
    QCOMPARE(int(modPing::servicePort(host)), port);
}

// sendEcho must send exactly one request with an empty payload, a 500 ms timeout and the given
// service port, and pass the fake's status back unchanged.
void TestModPing::sendEchoAsksForOneEmptyEcho()
{
    FakeEcho echo;
    echo.status = EchoStatus::TimedOut;
    QCOMPARE(modPing::sendEcho(echo, QStringLiteral("192.0.2.1"), QString(), 17480),
             EchoStatus::TimedOut);
    const QList<EchoRequest> requests = echo.requests();
    QCOMPARE(requests.size(), 1);
    // The recorded address is compared with the system inet_addr result, so it must be in network
    // order.
    QCOMPARE(requests.first().address, quint32(::inet_addr("192.0.2.1")));
    QVERIFY(requests.first().payload.isEmpty());
    QCOMPARE(requests.first().timeoutMs, 500);
    QCOMPARE(requests.first().servicePort, quint16(17480));
}

void TestModPing::sendEchoSendsNothingToNoAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("name") << QStringLiteral("localhost");
    QTest::newRow("all ones") << QStringLiteral("255.255.255.255");
    QTest::newRow("part too large") << QStringLiteral("1.2.3.256");
}

void TestModPing::sendEchoSendsNothingToNoAddress()
{
    QFETCH(QString, address);
    FakeEcho echo;
    // An address that reads as addressNone makes sendEcho return -1 before any request reaches the
    // echo.
    QCOMPARE(modPing::sendEcho(echo, address, QString(), 80), -1);
    QVERIFY(echo.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestModPing)
#include "tst_modping.moc"
