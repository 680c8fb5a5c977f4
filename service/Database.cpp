#include "Database.h"

#include "FileOwnership.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Database::~Database()
{
    if (m_db)
        sqlite3_close(m_db);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

namespace {

// Why a file found where the state is kept may not be taken as the service's own: whoever could
// have put it there or may change it could forge a session. Empty when it may.
QString whyNotOwn(const struct stat &info, const QString &label, const QString &linkAdvice)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1是符号链接%2").arg(label, linkAdvice);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1不是普通文件").arg(label);
    if (const QString unsafe = whyOthersMayWrite(info); !unsafe.isEmpty())
        return QStringLiteral("%1%2，任何能改写它的用户都能伪造客服的登录").arg(label, unsafe);
    return {};
}

// Opens (or creates, private) one of the files that make up the state and checks that nobody
// else may have put it there or may change it. The error names which file and why.
int openOwnFile(const QByteArray &name, const QString &label, QString *error,
                const QString &linkAdvice = {})
{
    // Judged before it is opened, so that a FIFO is not waited on and a file of another user
    // is named as such rather than as one that cannot be opened; and again once open.
    struct stat seen = {};
    while (::lstat(name.constData(), &seen) != 0) {
        if (errno != ENOENT) {
            *error = QStringLiteral("%1无法读取（%2）").arg(label, qt_error_string(errno));
            return -1;
        }
        // Made here, private from the start. No link is followed, dangling or not: it could
        // create a file where somebody else wants it.
        const int fd = ::open(name.constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            *error = QStringLiteral("%1无法创建（%2）").arg(label, qt_error_string(errno));
            return -1;
        }
        // Somebody made it meanwhile: that one is judged.
    }
    if (QString problem = whyNotOwn(seen, label, linkAdvice); !problem.isEmpty()) {
        *error = problem;
        return -1;
    }
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno == ELOOP
                     ? QStringLiteral("%1是符号链接%2").arg(label, linkAdvice)
                     : QStringLiteral("%1无法打开（%2）").arg(label, qt_error_string(errno));
        return -1;
    }
    struct stat info = {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("%1无法读取（%2）").arg(label, qt_error_string(errno));
    else
        problem = whyNotOwn(info, label, linkAdvice);
    if (!problem.isEmpty()) {
        ::close(fd);
        *error = problem;
        return -1;
    }
    return fd;
}

} // namespace

bool Database::open(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const QFileInfo file(path);
    struct stat folder = {};
    if (::stat(QFile::encodeName(file.absolutePath()).constData(), &folder) != 0) {
        *error = QStringLiteral("所在文件夹无法访问（%1）").arg(qt_error_string(errno));
        return false;
    }
    if (const QString unsafe = whyOthersMayReplace(folder); !unsafe.isEmpty()) {
        *error = QStringLiteral("所在文件夹 %1 %2").arg(file.absolutePath(), unsafe);
        return false;
    }
    // Created here rather than by SQLite, so that it is private from the start.
    m_lockFd = openOwnFile(name, QStringLiteral("它"), error,
                           QStringLiteral("；请直接给出状态文件的真实路径"));
    if (m_lockFd < 0)
        return false;
    // One writer: a second service on the same file would keep a state of its own in memory.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? QStringLiteral("另一个服务进程正在使用它")
                                      : qt_error_string(errno);
        return false;
    }
    // SQLite takes what it finds beside the file as part of the state: a rollback journal is
    // played back into it before anything is read (a planted one replaces the state), the log
    // and its index are read with it. So they are made here, or checked; in a sticky folder
    // nobody else can swap them for others afterwards, and an empty journal is no hot one. A
    // super-journal is read only when a journal names it, and the journal is ours.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const int fd = openOwnFile(
            name + suffix,
            QStringLiteral("它旁边的 %1 ").arg(file.fileName() + QLatin1String(suffix)), error);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    if (sqlite3_open_v2(name.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        *error = errorText();
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    try {
        sqlite3_busy_timeout(m_db, 5000);
        // WAL: an answered change is in the log before the answer goes out, and a process
        // killed at any moment leaves a file that opens again. NORMAL syncs at checkpoints
        // only: a power cut may lose the last moments, a killed process nothing.
        Statement journal(*this, "PRAGMA journal_mode=WAL");
        if (!journal.step() || journal.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive))
            throw DatabaseError("WAL mode not available");
        exec("PRAGMA synchronous=NORMAL");
    } catch (const DatabaseError &failure) {
        *error = QString::fromUtf8(failure.what());
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

void Database::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw DatabaseError(text);
    }
}

QString Database::errorText() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
}

Database::Statement::Statement(Database &db, const char *sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db.m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(db.m_db));
}

Database::Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

Database::Statement &Database::Statement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

Database::Statement &Database::Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Database::Statement &Database::Statement::bind(int index, const QByteArray &value)
{
    sqlite3_bind_blob(m_statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Database::Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    throw DatabaseError(sqlite3_errmsg(m_db.m_db));
}

void Database::Statement::run()
{
    while (step()) {
    }
}

qint64 Database::Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QString Database::Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    // QString::fromUtf8 drops a byte-order mark at the start: a text that began with one
    // would come back without it.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(data, sqlite3_column_bytes(m_statement, column)));
}

QByteArray Database::Statement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}
