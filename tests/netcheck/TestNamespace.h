#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A network namespace joined to this machine by a veth pair with a /30 in 10.200.0.0/16:
// hostAddress() here, peerAddress() inside. Only those two addresses exist; nothing leaves
// the machine. Removed again when the object goes, whatever the test's outcome; leftovers of
// test processes that died are removed when the next one starts.
class TestNamespace
{
public:
    TestNamespace() : m_name(QStringLiteral("qvnc%1").arg(::getpid()))
    {
        removeLeftovers();
        for (int attempt = 0; attempt < 64 && !m_ready; ++attempt) {
            m_subnet = int((::getpid() + attempt * 7) % 256);
            m_ready = setUp();
            if (!m_ready)
                tearDown();
        }
    }

    ~TestNamespace() { tearDown(); }

    TestNamespace(const TestNamespace &) = delete;
    TestNamespace &operator=(const TestNamespace &) = delete;

    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    QString hostAddress() const { return QStringLiteral("10.200.%1.1").arg(m_subnet); }
    QString peerAddress() const { return QStringLiteral("10.200.%1.2").arg(m_subnet); }

    // Runs a command inside the namespace.
    bool exec(const QStringList &command)
    {
        return ip(QStringList{"netns", "exec", m_name} + command);
    }

    // From now on, whatever the peer would answer to this machine goes nowhere.
    bool silencePeer()
    {
        return exec({"ip", "route", "replace", "blackhole", hostAddress() + QStringLiteral("/32")});
    }

    // Moves the calling thread into the namespace; sockets it opens afterwards live there.
    bool enterFromThisThread() const
    {
        const int fd =
            ::open(qPrintable(QStringLiteral("/run/netns/") + m_name), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return entered;
    }

private:
    QString hostLink() const { return m_name + QStringLiteral("h"); }
    QString peerLink() const { return m_name + QStringLiteral("p"); }

    bool setUp()
    {
        const QString net = QStringLiteral("10.200.%1.").arg(m_subnet);
        // Another namespace of a parallel run may hold this /30 already.
        QProcess routes;
        routes.start(QStringLiteral("ip"), {"-4", "route", "show", net + "0/30"});
        routes.waitForFinished();
        if (!routes.readAllStandardOutput().trimmed().isEmpty())
            return false;
        return ip({"netns", "add", m_name}) &&
               ip({"link", "add", hostLink(), "type", "veth", "peer", "name", peerLink()}) &&
               ip({"link", "set", peerLink(), "netns", m_name}) &&
               ip({"addr", "add", net + "1/30", "dev", hostLink()}) &&
               ip({"link", "set", hostLink(), "up"}) &&
               exec({"ip", "addr", "add", net + "2/30", "dev", peerLink()}) &&
               exec({"ip", "link", "set", peerLink(), "up"}) &&
               exec({"ip", "link", "set", "lo", "up"});
    }

    void tearDown()
    {
        // Deleting the namespace takes its end of the pair, and with it the other end.
        quietly({"netns", "del", m_name});
        quietly({"link", "del", hostLink()});
    }

    static void removeLeftovers()
    {
        const QStringList names =
            QDir(QStringLiteral("/run/netns"))
                .entryList({QStringLiteral("qvnc*")}, QDir::Files | QDir::System);
        for (const QString &name : names) {
            bool ok = false;
            const int pid = name.mid(4).toInt(&ok);
            if (ok && pid != ::getpid() && ::kill(pid, 0) != 0) {
                quietly({"netns", "del", name});
                quietly({"link", "del", name + QStringLiteral("h")});
            }
        }
    }

    // For removals, which may find nothing left to remove.
    static void quietly(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        process.waitForFinished(10000);
    }

    bool ip(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            m_error = QStringLiteral("ip %1: %2")
                          .arg(arguments.join(QLatin1Char(' ')),
                               QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    QString m_name;
    int m_subnet = 0;
    bool m_ready = false;
    QString m_error;
};
