#pragma once

#include "Account.h"
#include "Database.h"
#include "PageVar.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class AccountStore;
class StateFile;

// Everything the service remembers: operator sessions, visitors, conversations, the page
// variables each operator's console shows, and the log of page functions called. It lives in
// memory; with a state file every change is also written there before the call that made it
// returns, so whatever was answered survives a restart, even a kill, and a change the file
// could not take is undone, so that nothing answered with an error has happened. Reading
// writes nothing: a visitor's last activity goes to the file with the next change, or within
// a few seconds from a writer of its own. Tokens are kept only as their SHA-256, in memory and
// in the file. The HTTP server runs handlers on a thread pool, so every member takes the one
// lock; that also makes this the file's only writer.
class ServiceState final
{
    // Reads the state back from the file and writes what changes mark.
    friend class StateFile;

public:
    enum class Outcome { Done, NotFound, Conflict, TooFast };

    struct Visitor
    {
        int line = 0;
        int number = 0;
    };

    // One change of the page variables, from the test control; unset names stay as they are.
    struct VarUpdate
    {
        std::array<std::optional<PageVar>, 3> vars; // s, m, i
    };

    static constexpr const char *varNames[3] = {"s", "m", "i"};
    // Visitors held at once. When that many are present, the one idle longest makes room for a
    // new one if it has been idle for this share of the idle time (two minutes of the default
    // ten: a hidden tab still asks about once a minute); otherwise the new one is refused.
    static constexpr size_t maxVisitors = 5000;
    static constexpr int fullTableIdleShare = 5;
    // Visitors an operator's state lists: the most recently active ones.
    static constexpr size_t maxListedVisitors = 100;
    // Sessions one account keeps; a further login ends the oldest.
    static constexpr size_t maxSessionsPerAccount = 16;
    // Messages of one visitor: this many at once, then this many a second.
    static constexpr double messageBurst = 5;
    static constexpr double messagesPerSecond = 1;

    // A visitor whose page has not asked for anything for visitorIdle is gone.
    ServiceState(const AccountStore &accounts, std::chrono::milliseconds visitorIdle);
    ~ServiceState();
    Q_DISABLE_COPY_MOVE(ServiceState)

    // Keeps the state in this SQLite file from now on, after taking what it holds (it is
    // created when missing). Call once, before serving. The error names no file.
    bool open(const QString &path, QString *error);

    // The calls below that change something throw DatabaseError when the state file cannot
    // be written; the change is then undone, in memory too.

    QByteArray openSession(const Account &account);
    const Account *sessionAccount(const QByteArray &token) const;
    int endSessions(std::optional<int> line, std::optional<QString> username);

    QJsonObject operatorState(const Account &account, quint64 since) const;
    void pageCommand(const Account &account, const QString &function,
                     const QByteArray &endingToken = {});
    Outcome answer(const Account &account);
    Outcome clearAlert(const Account &account);
    Outcome reply(const Account &account, int visitor, const QString &text);

    // Empty when the service holds as many visitors as it may.
    QByteArray openVisitor(int line, int *number);
    // The live visitor with that token; counts as activity, so it keeps the visitor alive.
    // Writes nothing.
    std::optional<Visitor> visitor(const QByteArray &token);
    // TooFast beyond the visitor's message rate, or when sourceAllows (asked only once the
    // visitor's own rate allows, and left out for the test control) says no; the message is
    // then not taken.
    Outcome visitorMessage(const Visitor &visitor, const QString &text,
                           const std::function<bool()> &sourceAllows = {});
    Outcome visitorCall(const Visitor &visitor);
    QJsonObject visitorState(const Visitor &visitor, quint64 since) const;

    // Returns how many accounts the update reached.
    int setVars(int line, std::optional<QString> username, const VarUpdate &update);
    QJsonArray varsOf(int line) const;
    QJsonArray callLog() const;
    void reset();

private:
    enum class CallState { None, Ringing, Connected, Ended, Missed };
    enum class EntryKind { Visitor, Operator, Notice };

    struct Entry
    {
        quint64 seq = 0;
        EntryKind kind = EntryKind::Notice;
        int visitor = 0;
        QString operatorName;
        QString text;
        qint64 time = 0;
    };

    struct LineState
    {
        int nextVisitor = 1;
        quint64 nextSeq = 1;
        std::deque<Entry> entries;
        std::map<int, CallState> calls;
        // The last entry written to the state file.
        quint64 storedSeq = 0;
        // The latest visitor message, which every operator of the line sees unless their own
        // state is newer or a call rings for them (see viewOf): one change per message,
        // however many operators the line has.
        quint64 messageVersion = 0;
        QString messageText;
    };

    struct OperatorState
    {
        std::array<PageVar, 3> vars;
        // Taken from one counter for all operators, so that a page never sees a version twice,
        // not even across a reset or a restart.
        quint64 version = 0;
        bool online = false;
        int callVisitor = 0;
    };

    struct Session
    {
        const Account *account = nullptr;
        quint64 opened = 0;
    };

    using Clock = std::chrono::steady_clock;

    struct VisitorRecord
    {
        QByteArray key;
        int line = 0;
        int number = 0;
        Clock::time_point lastSeen;
        // The same moment as wall-clock milliseconds, for the state file, and what the file
        // holds.
        qint64 seenMs = 0;
        qint64 storedSeenMs = 0;
        double messageTokens = messageBurst;
        Clock::time_point tokensAt;
    };
    using VisitorList = std::list<VisitorRecord>;

    // What changed since the state file was last written.
    struct Dirty
    {
        bool everything = false;
        std::set<QByteArray> sessions;
        std::set<QByteArray> visitors;
        std::set<int> lines;
        std::set<std::pair<int, int>> calls;
        std::set<const Account *> operators;
        bool any() const
        {
            return everything || !sessions.empty() || !visitors.empty() || !lines.empty() ||
                   !calls.empty() || !operators.empty();
        }
    };

    // What a change had before it touched it, to put back when the file refuses the change.
    // Visitors found idle and dropped meanwhile stay dropped: they were gone anyway.
    struct Undo
    {
        Dirty dirty;
        quint64 changes = 0;
        quint64 sessionsOpened = 0;
        quint64 logTotal = 0;
        std::map<QByteArray, std::optional<Session>> sessions;
        std::map<int, std::optional<LineState>> lines;
        std::map<const Account *, std::optional<OperatorState>> operators;
        std::optional<QJsonArray> log;
        std::vector<QByteArray> newVisitors;
        Dirty dropped;
    };

    // Runs a change under the lock and writes what it changed to the state file; undoes it
    // when that fails.
    template <typename Change> auto change(Change &&body);
    void keepSession(const QByteArray &key);
    void keepLine(int line);
    void keepOperator(const Account *account);
    void keepLog();
    void rollBack(const Undo &undo);
    void flush();
    // Writes the visitors' activity every few seconds, until the state ends.
    void writeActivity();

    static QByteArray keyOf(const QByteArray &token);
    // Which password a session was opened with, without the password.
    static QByteArray secretKeyOf(const Account &account);
    static OperatorState freshOperator();
    // The operator's own state, made from what their page shows, to be changed.
    OperatorState &operatorOf(const Account &account);
    const OperatorState *findOperator(const Account &account) const;
    // What the operator's page shows: their own state, or the line's latest message over it.
    OperatorState viewOf(const Account &account) const;
    void applyLineMessage(int line, OperatorState &op) const;
    void setOnline(const Account &account, OperatorState &op, bool online);
    LineState &lineOf(int line);
    void setCall(int line, int visitor, CallState state);
    void addEntry(int line, EntryKind kind, int visitor, const QString &operatorName,
                  const QString &text);
    void setVar(OperatorState &op, int index, const PageVar &var);
    void appendLog(const QString &function, const Account &account);
    void endCall(int line, int visitor, const Account *except);
    bool isLive(const VisitorRecord &record, Clock::time_point now) const;
    void dropIdleVisitors(Clock::time_point now);
    void dropVisitor(VisitorList::iterator record);
    QJsonArray listedVisitors(int line) const;
    static QJsonObject entryJson(const Entry &entry);
    static QJsonObject varsJson(const OperatorState &op);
    static QByteArray newToken();

    const AccountStore &m_accounts;
    const std::chrono::milliseconds m_visitorIdle;
    mutable std::mutex m_mutex;
    std::map<QByteArray, Session> m_sessions;
    quint64 m_sessionsOpened = 0;
    // Least recently active first, so that idle visitors are dropped from the front.
    VisitorList m_visitors;
    std::map<QByteArray, VisitorList::iterator> m_visitorKeys;
    std::map<std::pair<int, int>, VisitorList::iterator> m_visitorNumbers;
    std::map<int, LineState> m_lines;
    std::map<const Account *, OperatorState> m_operators;
    // Operators online per line, so that a visitor's state need not look at every operator.
    std::map<int, int> m_online;
    QJsonArray m_log;
    // Entries ever logged, and how many of them the state file has.
    quint64 m_logTotal = 0;
    quint64 m_logStored = 0;
    quint64 m_changes = 0;
    std::unique_ptr<StateFile> m_file;
    Dirty m_dirty;
    Undo *m_undo = nullptr;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_activityWriter;
};
