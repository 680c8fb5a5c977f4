/*
 * Reads a settings file into memory with POSIX calls, turning each way the read can fail into a
 * Problem and a text for the operator. read checks the path with stat, opens it without blocking,
 * checks the open descriptor again with fstat, then reads up to one byte past maxFileBytes. Only a
 * read that ends within the limit builds an IniContent from the bytes, and value answers from that
 * copy with the byte cap maxValueBytes.
 */
#include "settings/IniSnapshot.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString notRegularText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("它是文件夹,不是普通文件");
    if (S_ISFIFO(mode))
        return QStringLiteral("它是管道(FIFO),不是普通文件");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("它是设备文件,不是普通文件");
    if (S_ISSOCK(mode))
        return QStringLiteral("它是套接字,不是普通文件");
    return QStringLiteral("它不是普通文件");
}

QString tooLargeText(qint64 size)
{
    return QStringLiteral("文件有 %1 字节,超过了 1 MB(%2 字节)的上限")
        .arg(size)
        .arg(IniSnapshot::maxFileBytes);
}

QString errorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有读取该文件的权限");
    case ELOOP:
        return QStringLiteral("文件链接层数过多,找不到文件本身");
    default:
        return QStringLiteral("读取失败(错误码 %1)").arg(error);
    }
}

bool isMissing(int error)
{
    // A missing file and a missing folder on the way to it both count as Missing.
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

IniSnapshot::IniSnapshot(Problem problem, const QString &text, const QByteArray &bytes)
    : m_problem(problem), m_problemText(text), m_content(bytes)
{}

IniSnapshot IniSnapshot::read(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto failed = [](int error) {
        return isMissing(error) ? IniSnapshot(Problem::Missing, QStringLiteral("文件不存在"))
                                : IniSnapshot(Problem::Unreadable, errorText(error));
    };
    // An empty path reads as a missing file.
    if (name.isEmpty())
        return failed(ENOENT);

    // Looked at before opening, so that a device is never opened at all.
    struct stat before = {};
    if (::stat(name.constData(), &before) != 0)
        return failed(errno);
    if (!S_ISREG(before.st_mode))
        return {Problem::NotRegularFile, notRegularText(before.st_mode)};
    if (before.st_size > maxFileBytes)
        return {Problem::TooLarge, tooLargeText(before.st_size)};

    // Not blocking, in case a pipe took the file's place in the meantime.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    struct stat opened = {};
    // fstat checks what was actually opened; when fstat itself fails the mode stays zero and the
    // generic text is given.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return {Problem::NotRegularFile, notRegularText(opened.st_mode)};
    }

    // One byte beyond the limit tells a file that grew, or that reports no size, from one
    // that fits.
    QByteArray bytes;
    bytes.reserve(qsizetype(before.st_size) + 1);
    char chunk[64 * 1024];
    while (bytes.size() <= maxFileBytes) {
        // Never asks for more than maxFileBytes + 1 in total: after sixteen 64 KiB chunks the size
        // is 1048576 and the next request is for one byte.
        const size_t wanted = size_t(qMin<qint64>(sizeof chunk, maxFileBytes + 1 - bytes.size()));
        const ssize_t n = ::read(fd, chunk, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved before close can change it.
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    ::close(fd);
    if (bytes.size() > maxFileBytes)
        return {Problem::TooLarge, tooLargeText(qMax<qint64>(opened.st_size, bytes.size()))};
    return {Problem::None, QString(), bytes};
}

QString IniSnapshot::value(const QString &section, const QString &key) const
{
    return m_content.value(section, key, maxValueBytes);
}
