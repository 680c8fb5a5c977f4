/*
 * Mirrors ServiceState in an SQLite file and works directly on the state's private members as its
 * friend. open must succeed first: it checks the file and creates or upgrades the tables. load
 * then reads every table back into the state inside one transaction. write turns the state's Dirty
 * marks into row inserts, replacements and deletions inside one transaction, and it leaves the
 * marks as they are.
 */
#include "StateFile.h"

#include "AccountStore.h"
#include "HttpUtil.h"

#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>
#include <string>

namespace {

// Wall-clock time is used here because the steady clock starts anew with each process, while seen
// times must keep their meaning across restarts.
qint64 wallNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Sessions and visitors are keyed by the state's token keys, never by the tokens themselves.
// Entries and calls are keyed by their (line, seq) and (line, visitor) pairs.
const char *const schema[] = {
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE sessions(key BLOB PRIMARY KEY, line INTEGER NOT NULL, username TEXT NOT NULL, "
    "secret BLOB NOT NULL, opened INTEGER NOT NULL)",
    "CREATE TABLE visitors(key BLOB PRIMARY KEY, line INTEGER NOT NULL, number INTEGER NOT NULL, "
    "seen INTEGER NOT NULL)",
    "CREATE TABLE lines(line INTEGER PRIMARY KEY, next_visitor INTEGER NOT NULL, "
    "next_seq INTEGER NOT NULL, message_version INTEGER NOT NULL DEFAULT 0, "
    "message_text TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE entries(line INTEGER NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL, "
    "visitor INTEGER NOT NULL, operator TEXT NOT NULL, text TEXT NOT NULL, time INTEGER NOT "
    "NULL, PRIMARY KEY(line, seq)) WITHOUT ROWID",
    "CREATE TABLE calls(line INTEGER NOT NULL, visitor INTEGER NOT NULL, state INTEGER NOT NULL, "
    "PRIMARY KEY(line, visitor)) WITHOUT ROWID",
    "CREATE TABLE operators(line INTEGER NOT NULL, username TEXT NOT NULL, vars TEXT NOT NULL, "
    "version INTEGER NOT NULL, online INTEGER NOT NULL, call_visitor INTEGER NOT NULL, "
    "PRIMARY KEY(line, username))",
    "CREATE TABLE log(id INTEGER PRIMARY KEY, function TEXT NOT NULL, line INTEGER NOT NULL, "
    "username TEXT NOT NULL)",
};
constexpr int schemaVersion = 2;
// From the layout before: a line's latest message was kept with each of its operators.
const char *const fromVersion1[] = {
    "ALTER TABLE lines ADD COLUMN message_version INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE lines ADD COLUMN message_text TEXT NOT NULL DEFAULT ''",
};

// Each variable becomes a [mode, value] pair in one compact JSON array. Both this function and
// varsFrom pass the text through escapeByteOrderMarks, so what is written reads back the same way.
QString varsText(const std::array<PageVar, 3> &vars)
{
    QJsonArray list;
    for (const PageVar &var : vars)
        list.append(QJsonArray{static_cast<int>(var.mode), var.value});
    return QString::fromUtf8(
        HttpUtil::escapeByteOrderMarks(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

// Text that does not parse gives an empty array. Every variable then gets mode 0 and an undefined
// value. A stored mode outside 0..2 is clamped, so 7 becomes 2.
std::array<PageVar, 3> varsFrom(const QString &text)
{
    const QJsonArray list =
        QJsonDocument::fromJson(HttpUtil::escapeByteOrderMarks(text.toUtf8())).array();
    std::array<PageVar, 3> vars;
    for (int k = 0; k < 3; ++k) {
        const QJsonArray var = list.at(k).toArray();
        const int mode = std::clamp(var.at(0).toInt(), 0, 2);
        vars[k] = PageVar{static_cast<PageVar::Mode>(mode), var.at(1)};
    }
    return vars;
}

} // namespace

StateFile::StateFile(ServiceState &state) : m_state(state) {}

bool StateFile::open(const QString &path, QString *error)
{
    // If the database cannot be opened, the error it reported is passed through unchanged.
    if (!m_db.open(path, error))
        return false;
    try {
        // On a sound file the first row quick_check returns is "ok". Otherwise the text of that
        // first row goes into the error.
        Database::Statement check(m_db, "PRAGMA quick_check");
        if (!check.step() || check.text(0) != QLatin1String("ok")) {
            *error = QStringLiteral("文件已损坏（%1）").arg(check.text(0));
            return false;
        }
        Database::Statement version(m_db, "PRAGMA user_version");
        version.step();
        const qint64 found = version.integer(0);
        Database::Statement tables(m_db, "SELECT count(*) FROM sqlite_master");
        tables.step();
        // A new file has version 0 and no tables at all. A file that has tables but version 0
        // reaches the last branch and is refused, since 0 differs from schemaVersion.
        if (found == 0 && tables.integer(0) == 0) {
            // The tables and the version number are set in one transaction, so a committed file
            // always has both.
            m_db.exec("BEGIN");
            for (const char *sql : schema)
                m_db.exec(sql);
            m_db.exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
            m_db.exec("COMMIT");
        } else if (found == 1) {
            m_db.exec("BEGIN");
            for (const char *sql : fromVersion1)
                m_db.exec(sql);
            m_db.exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
            m_db.exec("COMMIT");
        } else if (found != schemaVersion) {
            *error = QStringLiteral("不是本服务的状态文件（或版本 %1 不受支持）").arg(found);
            return false;
        }
    } catch (const DatabaseError &failure) {
        *error = QString::fromUtf8(failure.what());
        return false;
    }
    return true;
}

void StateFile::load()
{
    Database &db = m_db;
    // load catches nothing, so a DatabaseError reaches its caller. The deletions of operators
    // whose accounts are gone commit together with the read.
    db.exec("BEGIN IMMEDIATE");
    {
        Database::Statement meta(db, "SELECT name, value FROM meta");
        while (meta.step()) {
            const QString name = meta.text(0);
            const auto value = static_cast<quint64>(meta.integer(1));
            // Meta names that are not recognised are ignored. logTotal also sets logStored,
            // because every call counted so far is in the file.
            if (name == QLatin1String("changes"))
                m_state.m_changes = value;
            else if (name == QLatin1String("sessionsOpened"))
                m_state.m_sessionsOpened = value;
            else if (name == QLatin1String("logTotal"))
                m_state.m_logTotal = m_state.m_logStored = value;
        }
    }
    {
        // Accounts come from the accounts file; what belonged to one no longer there goes.
        // A session of an account whose password has changed since ends, as it would have
        // at a restart without a state file.
        Database::Statement rows(db, "SELECT key, line, username, secret, opened FROM sessions");
        while (rows.step()) {
            const Account *account =
                m_state.m_accounts.find(static_cast<int>(rows.integer(1)), rows.text(2));
            // A session whose account is missing, or whose secret key no longer matches, is not
            // loaded. Its key is marked dirty instead; write deletes any marked key that is absent
            // from m_sessions.
            if (account && rows.blob(3) == ServiceState::secretKeyOf(*account))
                m_state.m_sessions[rows.blob(0)] = Session{account, quint64(rows.integer(4))};
            else
                m_state.m_dirty.sessions.insert(rows.blob(0));
        }
    }
    {
        Database::Statement rows(db, "SELECT line, username, vars, version, online, call_visitor "
                                     "FROM operators");
        std::vector<std::pair<qint64, QString>> gone;
        while (rows.step()) {
            const Account *account =
                m_state.m_accounts.find(static_cast<int>(rows.integer(0)), rows.text(1));
            // These rows are collected here and deleted only after the read loop has finished with
            // the table.
            if (!account) {
                gone.emplace_back(rows.integer(0), rows.text(1));
                continue;
            }
            OperatorState op;
            op.vars = varsFrom(rows.text(2));
            op.version = quint64(rows.integer(3));
            op.online = rows.integer(4) != 0;
            op.callVisitor = static_cast<int>(rows.integer(5));
            m_state.m_operators[account] = op;
            // The per-line count of online operators is rebuilt from the stored flags, since it is
            // not a table of its own.
            m_state.m_online[account->line] += int(op.online);
            // m_changes is raised to at least every stored version, so the next version handed out
            // is above any version a page has already seen.
            m_state.m_changes = std::max(m_state.m_changes, op.version);
        }
        for (const auto &[line, username] : gone)
            Database::Statement(db, "DELETE FROM operators WHERE line = ? AND username = ?")
                .bind(1, line)
                .bind(2, username)
                .run();
    }
    {
        Database::Statement rows(db, "SELECT line, next_visitor, next_seq, message_version, "
                                     "message_text FROM lines");
        while (rows.step()) {
            // Lines are created on first mention. A line that appears only in entries or calls
            // keeps the LineState defaults.
            LineState &line = m_state.m_lines[static_cast<int>(rows.integer(0))];
            line.nextVisitor = static_cast<int>(rows.integer(1));
            line.nextSeq = quint64(rows.integer(2));
            line.messageVersion = quint64(rows.integer(3));
            line.messageText = rows.text(4);
            m_state.m_changes = std::max(m_state.m_changes, line.messageVersion);
        }
    }
    {
        Database::Statement rows(db, "SELECT line, seq, kind, visitor, operator, text, time "
                                     "FROM entries ORDER BY line, seq");
        while (rows.step()) {
            LineState &line = m_state.m_lines[static_cast<int>(rows.integer(0))];
            Entry entry;
            entry.seq = quint64(rows.integer(1));
            // Kinds are clamped into 0..2 and call states into 0..4. An unknown stored value
            // becomes Notice or Missed.
            entry.kind = static_cast<EntryKind>(std::clamp<qint64>(rows.integer(2), 0, 2));
            entry.visitor = static_cast<int>(rows.integer(3));
            entry.operatorName = rows.text(4);
            entry.text = rows.text(5);
            entry.time = rows.integer(6);
            line.entries.push_back(entry);
            // Rows arrive in seq order, so storedSeq ends at the highest seq loaded and marks all
            // of them as written. nextSeq is raised past that seq: with next_seq 5 and a last
            // entry of 7, it becomes 8.
            line.storedSeq = entry.seq;
            line.nextSeq = std::max(line.nextSeq, entry.seq + 1);
        }
    }
    {
        Database::Statement rows(db, "SELECT line, visitor, state FROM calls");
        while (rows.step()) {
            m_state.m_lines[static_cast<int>(rows.integer(0))]
                .calls[static_cast<int>(rows.integer(1))] =
                static_cast<CallState>(std::clamp<qint64>(rows.integer(2), 0, 4));
        }
    }
    {
        // Least recently active first, as they were; the steady clock starts anew with the
        // process, so the time since the last activity is carried over.
        const Clock::time_point now = Clock::now();
        const qint64 wall = wallNow();
        Database::Statement rows(db, "SELECT key, line, number, seen FROM visitors ORDER BY seen");
        while (rows.step()) {
            VisitorRecord record;
            record.key = rows.blob(0);
            record.line = static_cast<int>(rows.integer(1));
            record.number = static_cast<int>(rows.integer(2));
            record.seenMs = record.storedSeenMs = rows.integer(3);
            // A visitor last seen 30000 ms ago gets a lastSeen of now minus 30 s. A seen time in
            // the future counts as now. Reading in seen order keeps m_visitors least recently
            // active first.
            record.lastSeen =
                now - std::chrono::milliseconds(std::max<qint64>(0, wall - record.seenMs));
            // The message bucket is not stored, so after a restart each visitor starts again with
            // a full burst.
            record.tokensAt = now;
            m_state.m_visitors.push_back(record);
            // Iterators into a std::list stay valid as later records are appended, so both indexes
            // can keep them.
            const auto stored = std::prev(m_state.m_visitors.end());
            m_state.m_visitorKeys.emplace(record.key, stored);
            m_state.m_visitorNumbers.emplace(std::make_pair(record.line, record.number), stored);
        }
    }
    {
        // Row ids are not kept in memory. writeLog derives them again from logTotal.
        Database::Statement rows(db, "SELECT function, line, username FROM log ORDER BY id");
        while (rows.step()) {
            m_state.m_log.append(
                QJsonObject{{QStringLiteral("function"), rows.text(0)},
                            {QStringLiteral("line"), static_cast<int>(rows.integer(1))},
                            {QStringLiteral("username"), rows.text(2)}});
        }
    }
    db.exec("COMMIT");
}

void StateFile::write()
{
    Database &db = m_db;
    db.exec("BEGIN IMMEDIATE");
    try {
        // When everything is marked, every table except meta is emptied first. Only the rows
        // marked below are then written back.
        if (m_state.m_dirty.everything) {
            for (const char *sql : {"DELETE FROM sessions", "DELETE FROM visitors",
                                    "DELETE FROM lines", "DELETE FROM entries", "DELETE FROM calls",
                                    "DELETE FROM operators", "DELETE FROM log"})
                db.exec(sql);
        }
        // A marked key that memory no longer holds means the session has ended, so its row goes.
        // Otherwise the row is written in full. Visitors, calls and operators below follow the
        // same rule.
        for (const QByteArray &key : m_state.m_dirty.sessions) {
            const auto found = m_state.m_sessions.find(key);
            if (found == m_state.m_sessions.end()) {
                Database::Statement(db, "DELETE FROM sessions WHERE key = ?").bind(1, key).run();
                continue;
            }
            Database::Statement(db, "INSERT OR REPLACE INTO sessions(key, line, username, "
                                    "secret, opened) VALUES (?, ?, ?, ?, ?)")
                .bind(1, key)
                .bind(2, found->second.account->line)
                .bind(3, found->second.account->username)
                .bind(4, ServiceState::secretKeyOf(*found->second.account))
                .bind(5, qint64(found->second.opened))
                .run();
        }
        for (const QByteArray &key : m_state.m_dirty.visitors) {
            const auto found = m_state.m_visitorKeys.find(key);
            if (found == m_state.m_visitorKeys.end()) {
                Database::Statement(db, "DELETE FROM visitors WHERE key = ?").bind(1, key).run();
                continue;
            }
            const VisitorRecord &record = *found->second;
            Database::Statement(db, "INSERT OR REPLACE INTO visitors(key, line, number, seen) "
                                    "VALUES (?, ?, ?, ?)")
                .bind(1, key)
                .bind(2, record.line)
                .bind(3, record.number)
                .bind(4, record.seenMs)
                .run();
        }
        for (const int line : m_state.m_dirty.lines)
            writeLine(line);
        // The pair is (line, visitor). The row is deleted both when the line is gone and when the
        // line no longer has that call.
        for (const auto &[number, visitor] : m_state.m_dirty.calls) {
            const CallState *state = nullptr;
            if (const auto line = m_state.m_lines.find(number); line != m_state.m_lines.end()) {
                const auto call = line->second.calls.find(visitor);
                if (call != line->second.calls.end())
                    state = &call->second;
            }
            if (!state) {
                Database::Statement(db, "DELETE FROM calls WHERE line = ? AND visitor = ?")
                    .bind(1, number)
                    .bind(2, visitor)
                    .run();
                continue;
            }
            Database::Statement(db, "INSERT OR REPLACE INTO calls(line, visitor, state) "
                                    "VALUES (?, ?, ?)")
                .bind(1, number)
                .bind(2, visitor)
                .bind(3, static_cast<int>(*state))
                .run();
        }
        for (const Account *account : m_state.m_dirty.operators) {
            const OperatorState *op = m_state.findOperator(*account);
            if (!op) {
                Database::Statement(db, "DELETE FROM operators WHERE line = ? AND username = ?")
                    .bind(1, account->line)
                    .bind(2, account->username)
                    .run();
                continue;
            }
            Database::Statement(db, "INSERT OR REPLACE INTO operators(line, username, vars, "
                                    "version, online, call_visitor) VALUES (?, ?, ?, ?, ?, ?)")
                .bind(1, account->line)
                .bind(2, account->username)
                .bind(3, varsText(op->vars))
                .bind(4, qint64(op->version))
                .bind(5, op->online ? 1 : 0)
                .bind(6, op->callVisitor)
                .run();
        }
        // The counters are written on every commit, so the file's counters always match the rows
        // committed with them.
        writeLog();
        for (const auto &[name, value] :
             {std::pair<const char *, quint64>{"changes", m_state.m_changes},
              {"sessionsOpened", m_state.m_sessionsOpened},
              {"logTotal", m_state.m_logTotal}}) {
            Database::Statement(db, "INSERT OR REPLACE INTO meta(name, value) VALUES (?, ?)")
                .bind(1, QString::fromLatin1(name))
                .bind(2, qint64(value))
                .run();
        }
        db.exec("COMMIT");
    } catch (const DatabaseError &) {
        // The marks stay: the state undoes the change that failed and keeps the rest for the
        // next write.
        try {
            // An error from the rollback itself is swallowed, so the caller sees the DatabaseError
            // that caused the failure.
            db.exec("ROLLBACK");
        } catch (const DatabaseError &) {
        }
        throw;
    }
}

void StateFile::writeLine(int number)
{
    Database &db = m_db;
    const auto found = m_state.m_lines.find(number);
    // A line that no longer exists in memory takes its row, its entries and its calls out of the
    // file.
    if (found == m_state.m_lines.end()) {
        for (const char *sql :
             {"DELETE FROM lines WHERE line = ?", "DELETE FROM entries WHERE line = ?",
              "DELETE FROM calls WHERE line = ?"})
            Database::Statement(db, sql).bind(1, number).run();
        return;
    }
    const LineState &line = found->second;
    Database::Statement(db, "INSERT OR REPLACE INTO lines(line, next_visitor, next_seq, "
                            "message_version, message_text) VALUES (?, ?, ?, ?, ?)")
        .bind(1, number)
        .bind(2, line.nextVisitor)
        .bind(3, qint64(line.nextSeq))
        .bind(4, qint64(line.messageVersion))
        .bind(5, line.messageText)
        .run();
    // Entries are walked from the newest back to storedSeq. With storedSeq 10 and entries 8..13 in
    // memory, the rows for 13, 12 and 11 are written. Rewriting an existing row replaces it, so
    // repeating this after a failed write does no harm.
    for (auto entry = line.entries.rbegin();
         entry != line.entries.rend() && entry->seq > line.storedSeq; ++entry) {
        Database::Statement(db, "INSERT OR REPLACE INTO entries(line, seq, kind, visitor, "
                                "operator, text, time) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, number)
            .bind(2, qint64(entry->seq))
            .bind(3, static_cast<int>(entry->kind))
            .bind(4, entry->visitor)
            .bind(5, entry->operatorName)
            .bind(6, entry->text)
            .bind(7, entry->time)
            .run();
    }
    // What fell off the front in memory goes from the file too.
    const quint64 first = line.entries.empty() ? line.nextSeq : line.entries.front().seq;
    // With 8 as the first entry kept in memory, rows below seq 8 are deleted. When there are no
    // entries, nextSeq is used, so every row of the line goes.
    Database::Statement(db, "DELETE FROM entries WHERE line = ? AND seq < ?")
        .bind(1, number)
        .bind(2, qint64(first))
        .run();
}

void StateFile::writeLog()
{
    Database &db = m_db;
    const auto size = static_cast<quint64>(m_state.m_log.size());
    // This assumes m_log holds the last size of the logTotal calls counted, so the call at index k
    // has id logTotal − size + k + 1. For example, logTotal 120, logStored 115 and size 50 give
    // added 5, so indexes 45..49 are written with ids 116..120. The cap at size leaves out
    // unstored calls that are no longer in memory.
    const quint64 added = std::min(m_state.m_logTotal - m_state.m_logStored, size);
    for (quint64 k = size - added; k < size; ++k) {
        const QJsonObject call = m_state.m_log.at(qsizetype(k)).toObject();
        Database::Statement(db, "INSERT OR REPLACE INTO log(id, function, line, username) "
                                "VALUES (?, ?, ?, ?)")
            .bind(1, qint64(m_state.m_logTotal - size + k + 1))
            .bind(2, call.value(QStringLiteral("function")).toString())
            .bind(3, call.value(QStringLiteral("line")).toInt())
            .bind(4, call.value(QStringLiteral("username")).toString())
            .run();
    }
    // Rows that memory no longer holds are removed: in the example, every id up to 70.
    Database::Statement(db, "DELETE FROM log WHERE id <= ?")
        .bind(1, qint64(m_state.m_logTotal - size))
        .run();
}
