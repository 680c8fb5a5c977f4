/*
 * Decides whether another instance runs by taking an exclusive flock on a file inside a per-user
 * private folder, and lets the holder receive show requests on a Unix socket beside that file.
 * anotherInstanceRunning creates and checks the folder through its descriptor and opens the file
 * relative to it. It checks the file, then takes a non-blocking lock and keeps the descriptor in
 * m_fd for the object's lifetime. onShowAsked binds a listening socket only once the lock is held.
 * A QSocketNotifier then drains the waiting connections and calls the stored callback, while
 * askRunningToShow only connects. The destructor removes the socket file and closes both
 * descriptors, which drops the lock.
 */
#include "platform/InstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr mode_t privateFolderMode = 0700;

// Owns one descriptor and closes it on scope exit unless release() hands it over, so each early
// failure return closes what it opened.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool isPrivateFolder(const struct stat &st)
{
    // The mask keeps the setuid, setgid and sticky bits, so a folder of mode 01700 is not private
    // either.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == privateFolderMode;
}

QString reason(int error)
{
    // Maps an errno to words for the operator; unlisted codes are shown by number.
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有访问权限");
    case ENOENT:
        return QStringLiteral("上级文件夹不存在");
    case ELOOP:
        return QStringLiteral("它是指向别处的链接");
    case ENOTDIR:
        return QStringLiteral("它不是文件夹");
    case EISDIR:
        return QStringLiteral("它是文件夹");
    case EROFS:
        return QStringLiteral("文件系统只读");
    case ENOSPC:
        return QStringLiteral("磁盘空间已满");
    case ENOLCK:
        return QStringLiteral("系统不支持文件锁");
    default:
        return QStringLiteral("错误码 %1").arg(error);
    }
}

// Beside the lock file: the folder keeps other users out of both.
QString socketPath(const QString &lockPath)
{
    return QFileInfo(lockPath).path() + QStringLiteral("/quorvane.sock");
}

bool fillAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    // Zeroing first leaves the copied name terminated; a name as long as sun_path or longer is
    // refused, and then neither asking nor listening happens.
    address = {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

QString modeText(mode_t mode)
{
    // Permission bits as four octal digits: a folder of mode 040755 gives "0755".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

InstanceLock::InstanceLock(const QString &lockPath) : m_lockPath(lockPath) {}

InstanceLock::~InstanceLock()
{
    // The notifier goes before the descriptor it watches; the socket file is removed only when
    // this object bound it, and closing m_fd last releases the lock.
    delete m_listening;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(socketPath(m_lockPath)).constData());
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

// A connection is the whole request: nothing is read from a later start.
bool InstanceLock::askRunningToShow()
{
    sockaddr_un address;
    if (!fillAddress(socketPath(m_lockPath), address))
        return false;
    const Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.get() < 0)
        return false;
    int rc;
    do {
        rc = ::connect(peer.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    // False when nothing listens, for example when the socket file is missing or nobody accepts on
    // it.
    return rc == 0;
}

void InstanceLock::onShowAsked(std::function<void()> show)
{
    m_show = std::move(show);
    // The callback is always stored, but a socket is made only while this process holds the lock
    // and none exists yet; a later call just replaces the callback.
    if (m_fd < 0 || m_listenFd >= 0)
        return;
    const QByteArray path = QFile::encodeName(socketPath(m_lockPath));
    sockaddr_un address;
    if (!fillAddress(socketPath(m_lockPath), address))
        return;
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return;
    // Left by an instance that ended; this one holds the lock now.
    ::unlink(path.constData());
    // bind fails on a path that already exists, hence the unlink above. On failure the listener is
    // closed on return and m_listenFd stays -1, so a later call tries again.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) !=
            0 ||
        ::listen(listener.get(), 8) != 0)
        return;
    m_listenFd = listener.release();
    // The notifier has no parent and is deleted in the destructor; using it as the connection's
    // context ends the lambda with it.
    m_listening = new QSocketNotifier(qintptr(m_listenFd), QSocketNotifier::Read);
    QObject::connect(m_listening, &QSocketNotifier::activated, m_listening,
                     [this] { onAskerWaiting(); });
}

void InstanceLock::onAskerWaiting()
{
    bool asked = false;
    for (;;) {
        // The listener is non-blocking, so once the queue is empty accept fails with EAGAIN and
        // the loop ends, after draining every waiting start.
        const int peer = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The folder keeps other users out; the peer's own user is checked as well, for a
        // folder that root or a later change opened.
        ucred peerUser{};
        socklen_t length = sizeof(peerUser);
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &peerUser, &length) == 0 &&
            peerUser.uid == ::geteuid())
            asked = true;
        ::close(peer);
    }
    // Several starts at once bring the window once.
    if (asked && m_show)
        m_show();
}

QString InstanceLock::defaultLockPath()
{
    // Qt's runtime location falls back to folders other users may own or write into, so the
    // runtime folder is taken only when it is plainly this user's own.
    QString base = QDir::tempPath();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) {
        const Descriptor folder(::open(runtime.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st = {};
        if (folder.get() >= 0 && ::fstat(folder.get(), &st) == 0 && isPrivateFolder(st))
            base = QFile::decodeName(runtime);
    }
    // For effective user id 1000 this is "<base>/quorvane-1000/quorvane.lock".
    return base + QStringLiteral("/quorvane-%1/quorvane.lock").arg(::geteuid());
}

bool InstanceLock::anotherInstanceRunning()
{
    // Already holding the lock: repeated calls change nothing and report no other instance.
    if (m_fd >= 0)
        return false;
    m_failure.clear();
    const QFileInfo info(m_lockPath);
    const QString folderPath = info.path();
    const QByteArray folderName = QFile::encodeName(folderPath);
    const QByteArray fileName = QFile::encodeName(info.fileName());
    const auto fail = [this](const QString &text) {
        m_failure = text;
        return false;
    };

    // An existing folder is accepted here and judged by the checks below; the umask narrows
    // mkdir's mode, so a umask that removes owner bits makes the mode check fail.
    if (::mkdir(folderName.constData(), privateFolderMode) != 0 && errno != EEXIST)
        return fail(QStringLiteral("无法创建文件夹 %1(%2)").arg(folderPath, reason(errno)));
    const Descriptor folder(
        ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        struct stat link = {};
        const bool isLink = ::lstat(folderName.constData(), &link) == 0 && S_ISLNK(link.st_mode);
        return fail(QStringLiteral("无法打开文件夹 %1(%2)")
                        .arg(folderPath, reason(isLink ? ELOOP : error)));
    }
    struct stat st = {};
    // fstat on the opened descriptor, so the checks describe the folder that was opened, even if
    // the path is swapped afterwards.
    if (::fstat(folder.get(), &st) != 0)
        return fail(QStringLiteral("无法查看文件夹 %1(%2)").arg(folderPath, reason(errno)));
    // Checked before isPrivateFolder so the message can name the owning user id; isPrivateFolder
    // then rejects any mode other than 0700.
    if (st.st_uid != ::geteuid())
        return fail(
            QStringLiteral("文件夹 %1 属于其他用户(用户编号 %2)").arg(folderPath).arg(st.st_uid));
    if (!isPrivateFolder(st))
        return fail(QStringLiteral("文件夹 %1 的权限是 %2,应为 0700(只有本用户能访问)")
                        .arg(folderPath, modeText(st.st_mode)));

    // Opened relative to the checked folder descriptor. O_NONBLOCK keeps a FIFO planted there from
    // hanging the open, O_NOFOLLOW refuses a link, and 0600 applies only when the file is created.
    Descriptor file(::openat(folder.get(), fileName.constData(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0600));
    if (file.get() < 0)
        return fail(QStringLiteral("无法打开锁文件 %1(%2)").arg(m_lockPath, reason(errno)));
    if (::fstat(file.get(), &st) != 0)
        return fail(QStringLiteral("无法查看锁文件 %1(%2)").arg(m_lockPath, reason(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("锁文件 %1 不是普通文件").arg(m_lockPath));
    if (st.st_uid != ::geteuid())
        return fail(
            QStringLiteral("锁文件 %1 属于其他用户(用户编号 %2)").arg(m_lockPath).arg(st.st_uid));

    int rc;
    do {
        // Non-blocking, so a held lock fails at once with EWOULDBLOCK instead of waiting; EINTR is
        // retried.
        rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The folder and the file are this user's alone: whoever holds the lock is this user's.
        if (errno == EWOULDBLOCK)
            return true;
        return fail(QStringLiteral("无法锁定锁文件 %1(%2)").arg(m_lockPath, reason(errno)));
    }
    // The descriptor is kept, so the lock lasts until the destructor or the end of the process.
    m_fd = file.release();
    return false;
}
