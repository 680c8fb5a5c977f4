#pragma once

// A bus of the test's own and the desktop services stood in on it by python3-dbusmock, so that
// the program's real D-Bus code listens to real messages and nothing of the machine's is
// touched.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <memory>
#include <vector>

class PrivateBus
{
public:
    explicit PrivateBus(const QString &label) : m_name(label + QUuid::createUuid().toString())
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"),
                               QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(5000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (!m_address.isEmpty())
            m_bus =
                std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_name));
    }

    ~PrivateBus()
    {
        for (auto &mock : m_mocks) {
            mock->terminate();
            if (!mock->waitForFinished(3000))
                mock->kill();
        }
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }

    bool isUp() const { return m_bus && m_bus->isConnected(); }
    QDBusConnection &bus() { return *m_bus; }
    const QString &address() const { return m_address; }

    // python3 -m dbusmock with arguments, on this bus standing in as the system bus (system)
    // or the session bus; waits until name is owned.
    bool startMock(const QStringList &arguments, const QString &name, bool system)
    {
        auto mock = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(system ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                          : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   m_address);
        mock->setProcessEnvironment(env);
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock->setProgram(QStringLiteral("/usr/bin/python3"));
        mock->setArguments(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} +
                           arguments);
        mock->start();
        if (!mock->waitForStarted(5000))
            return false;
        m_mocks.push_back(std::move(mock));
        QDeadlineTimer deadline(15000);
        while (!m_bus->interface()->isServiceRegistered(name) && !deadline.hasExpired())
            QTest::qWait(50);
        return m_bus->interface()->isServiceRegistered(name);
    }

    // A method of the mock's own interface; the answer's arguments, empty on an error.
    QList<QVariant> mock(const QString &name, const QString &path, const QString &method,
                         const QList<QVariant> &arguments,
                         const QString &interface = QStringLiteral("org.freedesktop.DBus.Mock"))
    {
        QDBusMessage call = QDBusMessage::createMethodCall(name, path, interface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = m_bus->call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "mock call" << method << "failed:" << reply.errorMessage();
            return {};
        }
        return reply.arguments().isEmpty() ? QList<QVariant>{true} : reply.arguments();
    }

    // The mock at name sends interface.signal from path with one boolean or unsigned argument.
    bool emitSignal(const QString &name, const QString &path, const QString &interface,
                    const QString &signal, const QString &signature, const QVariant &value)
    {
        return !mock(name, path, QStringLiteral("EmitSignal"),
                     {interface, signal, signature,
                      QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(value))})})
                    .isEmpty();
    }

private:
    QString m_name;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};
