/*
 * Runs the service binary as a child process for one test. start writes the given accounts text
 * into a file in the object's own temporary folder and launches the binary on it. It then reads
 * standard output until the listening line yields the port that url() builds addresses on. The
 * same object may be started again after its process has ended, as restarts on a kept port do. The
 * destructor ends whatever is still running.
 */
#include "ServiceProcess.h"

#include <QDeadlineTimer>
#include <QFile>

QByteArray ServiceProcess::defaultAccounts()
{
    // Tab-separated lines, with one comment line. The second password holds blanks, '&' and '=',
    // which break a form body unless they are percent-encoded.
    return QByteArrayLiteral("# system ID, user name, password\n"
                             "1001\tdemo\tdemo-pass\n"
                             "1001\t客服小王\t密码 with spaces & =\n"
                             "1002\tother\tother-pass\n");
}

ServiceProcess::~ServiceProcess()
{
    // Terminate first so the service can shut down on its own, and kill only if it has not gone
    // within 10 s. The last wait lets the process end before QProcess is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ServiceProcess::accountsPath() const
{
    return m_dir.filePath(QStringLiteral("accounts.tsv"));
}

bool ServiceProcess::start(const QByteArray &accounts, const QStringList &options,
                           const QString &listen)
{
    // The service refuses an accounts file that others may write, whatever the umask.
    QFile file(accountsPath());
    // Every start rewrites the same accounts.tsv, so a restart on this object can load different
    // accounts. A failed open, a short write or a failed chmod returns false before anything is
    // launched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(accounts) != accounts.size() ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    file.close();

    QStringList arguments{QStringLiteral("--listen"), listen, QStringLiteral("--accounts"),
                          accountsPath()};
    arguments += options;
    m_process.start(QStringLiteral(QUORVANE_SERVICE_BIN), arguments);
    if (!m_process.waitForStarted(10000))
        return false;

    QByteArray output;
    // One deadline of 20 s covers the whole wait. Each read waits at most 200 ms, so an early exit
    // is noticed soon.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine() || m_process.waitForReadyRead(200)) {
            output += m_process.readAllStandardOutput();
            const qsizetype at = output.indexOf("listening on ");
            const qsizetype end = output.indexOf('\n', at);
            if (at >= 0 && end > at) {
                const QByteArray address = output.mid(at + 13, end - at - 13).trimmed();
                m_port = address.mid(address.lastIndexOf(':') + 1).toInt();
                return m_port > 0;
            }
        }
        // The process ended without the line. Its error output stays buffered for standardError().
        if (m_process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

int ServiceProcess::waitForExit()
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(20000))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QUrl ServiceProcess::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QString ServiceProcess::standardError()
{
    // Reading drains QProcess's buffer, so the text is kept here and each call returns everything
    // seen so far.
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}
