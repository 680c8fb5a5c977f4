#include "settings/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many as the system itself follows.
constexpr int maxLinkHops = 40;

bool writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// A stop asked for while the temporary file exists (SIGTERM at a logout, Ctrl+C) removes it
// before the process goes: a half-made copy of the settings would otherwise stay in the
// program folder for good. The signal then takes its course as it would have.
constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr std::size_t maxTempPath = 4096;
char g_tempPath[maxTempPath];
volatile sig_atomic_t g_tempArmed = 0;
struct sigaction g_previous[std::size(stopSignals)];

void onStopSignal(int signal)
{
    if (g_tempArmed)
        ::unlink(g_tempPath);
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        if (stopSignals[i] == signal)
            ::sigaction(signal, &g_previous[i], nullptr);
    }
    // Blocked until this handler returns; then it meets the disposition it had before.
    ::raise(signal);
}

// Watches for a stop while a temporary file lives; puts the previous handlers back after.
class TempGuard final
{
public:
    TempGuard()
    {
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(stopSignals); ++i)
            ::sigaction(stopSignals[i], &action, &g_previous[i]);
        m_installed = true;
    }
    void arm(const QByteArray &temp)
    {
        if (std::size_t(temp.size()) >= maxTempPath)
            return;
        std::memcpy(g_tempPath, temp.constData(), std::size_t(temp.size()) + 1);
        g_tempArmed = 1;
    }
    // From here the name is taken by the real file, or gone.
    void disarm()
    {
        if (!m_installed)
            return;
        m_installed = false;
        g_tempArmed = 0;
        for (std::size_t i = 0; i < std::size(stopSignals); ++i)
            ::sigaction(stopSignals[i], &g_previous[i], nullptr);
    }
    ~TempGuard() { disarm(); }
    Q_DISABLE_COPY_MOVE(TempGuard)

private:
    bool m_installed = false;
};

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool replaceFile(const QString &path, const QByteArray &content,
                 const std::function<bool()> &beforeRename, mode_t newFileMode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    QByteArray temp = QFile::encodeName(QFileInfo(path).absolutePath() + QLatin1Char('/') +
                                        QLatin1Char('.') + QFileInfo(path).fileName()) +
                      ".XXXXXX";

    TempGuard guard;
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    guard.arm(temp);

    // The new file keeps the old one's permissions, and its owner where this process may
    // give a file away (root); elsewhere it belongs to whoever wrote it last, as with any
    // editor.
    struct stat old = {};
    const bool existed = ::stat(target.constData(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : newFileMode;
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        const int kept = ::fchown(fd, old.st_uid, old.st_gid);
        Q_UNUSED(kept);
    }

    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && beforeRename)
        ok = beforeRename();
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    guard.disarm();
    if (!ok)
        return false;
    syncFolder(folder);
    return true;
}

} // namespace

namespace AtomicFile {

bool replace(const QString &path, const QByteArray &content,
             const std::function<bool()> &beforeRename, mode_t newFileMode)
{
    // A file reached through a link stays shared: the link's target is replaced, or created
    // when the link dangles, and the link stays a link.
    QString target = path;
    for (int hops = 0; QFileInfo(target).isSymLink(); ++hops) {
        if (hops == maxLinkHops)
            return false;
        target = QFileInfo(target).symLinkTarget();
    }
    return replaceFile(target, content, beforeRename, newFileMode);
}

} // namespace AtomicFile
