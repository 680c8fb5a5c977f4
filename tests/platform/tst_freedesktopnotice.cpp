#include "platform/FreedesktopNotice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification service of the test's own, on a bus of the test's own: what it was asked.
class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Holds one Notify call as received; the icon argument is not kept.
    struct Notice
    {
        QString appName;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expire;
    };

    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    QList<Notice> notices;
    QList<uint> closed;
    // Ids are handed out as ++nextId, so the first new notice gets 42, and nextId then equals the
    // newest id, which the tests compare against.
    uint nextId = 41;
    // Answers Notify only when let, as a busy service would.
    bool holdReplies = false;
    QList<QDBusMessage> held;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int expire, const QDBusMessage &message)
    {
        notices.append({appName, replaces, summary, body, actions, hints, expire});
        // A non-zero replaces id is answered with itself, and zero gets a fresh id.
        const uint id = replaces ? replaces : ++nextId;
        if (holdReplies) {
            // With a delayed reply, the returned id is not sent; the prepared reply waits in held
            // until the test sends it.
            message.setDelayedReply(true);
            held.append(message.createReply(id));
        }
        return id;
    }
    void CloseNotification(uint id) { closed.append(id); }
    // Parameters taken by reference become extra return values on D-Bus.
    QString GetServerInformation(QString &vendor, QString &version, QString &protocol)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocol = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }
};

} // namespace

class tst_FreedesktopNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QFAIL("dbus-daemon (dbus-daemon package) is missing from the test machine");
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted());
        // --print-address=1 writes the bus address to standard output; the wait lasts until that
        // line arrives.
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void cleanupTestCase()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void init()
    {
        // The counter is static, so each test's connections get names not used before.
        static int round = 0;
        ++round;
        m_serverBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("server%1").arg(round)));
        m_clientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("client%1").arg(round)));
        QVERIFY(m_serverBus->isConnected() && m_clientBus->isConnected());
        m_server = std::make_unique<StandInNotifications>();
        // ExportAllSlots makes every public slot a D-Bus method.
        QVERIFY(m_serverBus->registerObject(objectPath, m_server.get(),
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(m_serverBus->registerService(serviceName));
    }
    void cleanup()
    {
        m_serverBus->unregisterService(serviceName);
        m_serverBus->unregisterObject(objectPath);
        QDBusConnection::disconnectFromBus(m_serverBus->name());
        QDBusConnection::disconnectFromBus(m_clientBus->name());
        m_server.reset();
    }

    void showsAndWithdraws_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain service")
            << false << QStringLiteral("访客 <b>1</b> & 2") << QStringLiteral("访客 <b>1</b> & 2");
        // Only when the service lists body-markup is the body escaped, with <, >, & and quotes
        // turned into entities.
        QTest::newRow("markup service: escaped")
            << true << QStringLiteral("访客 <a href=\"http://x\">1</a> & 2")
            << QStringLiteral("访客 &lt;a href=&quot;http://x&quot;&gt;1&lt;/a&gt; &amp; 2");
        QTest::newRow("huge body: cut")
            << false << QString(100000, QLatin1Char('x'))
            << QString(FreedesktopNotice::maxBodyChars, QLatin1Char('x'));
    }
    void showsAndWithdraws()
    {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        QFETCH(QString, sent);
        if (markup)
            m_server->capabilities.append(QStringLiteral("body-markup"));

        FreedesktopNotice notice(*m_clientBus);
        notice.show(QStringLiteral("访客来电"), body);
        QTRY_COMPARE(m_server->notices.size(), 1);
        const auto &n = m_server->notices.first();
        QCOMPARE(n.appName, QStringLiteral("Quorvane珀薇兰"));
        QCOMPARE(n.summary, QStringLiteral("访客来电"));
        QCOMPARE(n.body, sent);
        QCOMPARE(n.expire, 0);
        QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), 2);
        QVERIFY(n.actions.contains(QStringLiteral("default")));

        // Shown again (another caller) it replaces itself.
        notice.show(QStringLiteral("访客来电"), QStringLiteral("访客 2 正在呼叫您"));
        QTRY_COMPARE(m_server->notices.size(), 2);
        QCOMPARE(m_server->notices.at(1).replaces, m_server->nextId);

        notice.withdraw();
        QTRY_COMPARE(m_server->closed, QList<uint>{m_server->nextId});
    }

    // Withdrawn before the service has numbered it: taken back once it has.
    void withdrawBeforeTheServiceAnswers()
    {
        m_server->holdReplies = true;
        FreedesktopNotice notice(*m_clientBus);
        notice.show(QStringLiteral("访客来电"), QStringLiteral("访客 1 正在呼叫您"));
        // Waiting until the Notify has arrived and its reply is held means the sender has no id
        // yet when withdraw is called.
        QTRY_COMPARE(m_server->held.size(), 1);
        notice.withdraw();
        // The 100 ms pause shows that nothing is closed while the id is unknown; once the held
        // reply is sent, the close follows with that id.
        QTest::qWait(100);
        QVERIFY(m_server->closed.isEmpty());
        m_serverBus->send(m_server->held.takeFirst());
        QTRY_COMPARE(m_server->closed, QList<uint>{m_server->nextId});
    }

    // Only the notification service's own word on our own notice counts.
    void activatedOnlyByTheServiceForItsNotice()
    {
        FreedesktopNotice notice(*m_clientBus);
        QSignalSpy activated(&notice, &IDesktopNotice::activated);
        notice.show(QStringLiteral("访客来电"), QStringLiteral("访客 1 正在呼叫您"));
        QTRY_COMPARE(m_server->notices.size(), 1);
        // The pause lets the Notify reply reach the sender, so it knows its id before any signal
        // arrives.
        QTest::qWait(100);
        const uint id = m_server->nextId;

        auto signal = [&](QDBusConnection &from, uint which) {
            QDBusMessage m = QDBusMessage::createSignal(objectPath, serviceName,
                                                        QStringLiteral("ActionInvoked"));
            m << which << QStringLiteral("default");
            from.send(m);
        };
        // Another client on the bus says the same.
        QDBusConnection other = QDBusConnection::connectToBus(m_address, QStringLiteral("other"));
        // A signal with the right id from another connection, and one from the service with an id
        // 7 off, must both be ignored. Only the service's connection with the notice's own id
        // counts.
        signal(other, id);
        signal(*m_serverBus, id + 7);
        QTest::qWait(300);
        QCOMPARE(activated.size(), 0);
        signal(*m_serverBus, id);
        QTRY_COMPARE(activated.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    }

    // No service on the bus: nothing waits, nothing breaks.
    void noServiceCostsNothing()
    {
        // Only the name is dropped; the object stays registered, yet nothing may reach it.
        m_serverBus->unregisterService(serviceName);
        FreedesktopNotice notice(*m_clientBus);
        notice.show(QStringLiteral("访客来电"), QStringLiteral("访客 1 正在呼叫您"));
        notice.withdraw();
        QTest::qWait(200);
        QVERIFY(m_server->notices.isEmpty());
    }

private:
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_serverBus;
    std::unique_ptr<QDBusConnection> m_clientBus;
    std::unique_ptr<StandInNotifications> m_server;
};

QTEST_MAIN(tst_FreedesktopNotice)
#include "tst_freedesktopnotice.moc"
