#include "Database.h"

#include "FileOwnership.h"

#include <QFile>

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

bool Database::open(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Created here rather than by SQLite, so that it is private from the start; its -wal and
    // -shm files take the same mode.
    m_lockFd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat info = {};
    if (m_lockFd < 0 || ::fstat(m_lockFd, &info) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    const QString unsafe = whyOthersMayWrite(info);
    if (!unsafe.isEmpty()) {
        *error = QStringLiteral("它%1，任何能改写它的用户都能伪造客服的登录").arg(unsafe);
        return false;
    }
    // One writer: a second service on the same file would keep a state of its own in memory.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? QStringLiteral("另一个服务进程正在使用它")
                                      : qt_error_string(errno);
        return false;
    }
    if (sqlite3_open_v2(name.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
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
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray Database::Statement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}
