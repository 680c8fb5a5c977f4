#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A failed statement on the state file; the request that caused it is answered 500.
class DatabaseError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One SQLite database through its C API, for the service's state file: the only connection
// to it, taken from one thread at a time (the service state's lock).
class Database final
{
public:
    class Statement;

    Database() = default;
    ~Database();
    Q_DISABLE_COPY_MOVE(Database)

    // Opens or creates the file (mode 600 when created) and locks it for this process; WAL
    // journal. The error names no file: the caller does.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return m_db != nullptr; }
    // Throws DatabaseError.
    void exec(const char *sql);
    QString errorText() const;

private:
    friend class Statement;
    sqlite3 *m_db = nullptr;
    // Holds the lock that keeps a second service off the file.
    int m_lockFd = -1;
};

// A prepared statement for one use.
class Database::Statement final
{
public:
    Statement(Database &db, const char *sql);
    ~Statement();
    Q_DISABLE_COPY_MOVE(Statement)

    Statement &bind(int index, qint64 value);
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const QByteArray &value);
    // True while there is a row; throws DatabaseError on failure.
    bool step();
    // Steps once to the end: for statements that return no rows.
    void run();

    qint64 integer(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    Database &m_db;
    sqlite3_stmt *m_statement = nullptr;
};
