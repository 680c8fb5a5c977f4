#include "settings/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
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

    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;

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
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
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
