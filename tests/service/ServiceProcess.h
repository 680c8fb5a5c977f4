#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The real service binary on a free loopback port, with an accounts file of the test's own.
class ServiceProcess final
{
public:
    // Two operators on system 1001 (one with a Chinese name) and one on 1002.
    static QByteArray defaultAccounts();

    ServiceProcess() = default;
    ~ServiceProcess();
    Q_DISABLE_COPY_MOVE(ServiceProcess)

    // Starts the service and waits for its "listening on" line; false if it exits instead.
    bool start(const QByteArray &accounts = defaultAccounts(),
               const QStringList &options = {QStringLiteral("--test-control")},
               const QString &listen = QStringLiteral("127.0.0.1:0"));
    // Waits for the process to end; returns its exit code, or -1 if it did not end.
    int waitForExit();

    QString accountsPath() const;
    int port() const { return m_port; }
    QUrl url(const QString &pathAndQuery) const;
    QProcess &process() { return m_process; }
    QString standardError();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QByteArray m_stderr;
};
