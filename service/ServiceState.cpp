/*
 * Holds the console's shared state in memory under one mutex (operator sessions, each operator's
 * three page variables, each line's conversation and calls, the live visitors and the command log)
 * and mirrors it to a state file once open() has attached one. Every mutating operation runs its
 * body through change(), which saves counters and, through the keep helpers, the first earlier
 * value of each map entry the body touches, then flushes. If the write throws DatabaseError, the
 * saved entries and counters are put back and the error is rethrown. Readers take the same mutex
 * and build operator views with applyLineMessage without storing anything. A thread started by
 * open() flushes visitor activity every few seconds until the destructor stops and joins it.
 */
#include "ServiceState.h"

#include "AccountStore.h"
#include "StateFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Bounds that keep a long demo or a noisy visitor from growing the process without end.
constexpr size_t maxEntriesPerLine = 500;
// addEntry trims each line to its last 500 entries, and appendLog trims the log to its last 1000.
// m_logTotal keeps counting past that limit, so flush can tell whether anything is still
// unwritten.
constexpr size_t maxLogEntries = 1000;
// A visitor's last activity reaches the state file when it has moved on this much: a page
// polls twice a second, and the idle time is minutes.
constexpr qint64 seenResolutionMs = 5000;

// These are the texts written into vars[I] when a session opens or when a page command sets the
// operator on or off line.
const QString online = QStringLiteral("在线");
const QString offline = QStringLiteral("离线");

// These are the positions in an operator's vars array; varsJson walks k = 0..2 in this order
// alongside varNames.
enum VarIndex { S = 0, M = 1, I = 2 };

// This is true only for a Value-mode variable holding exactly this double. An Undefined or
// Undeclared variable, or a string, never matches, so a call counts as ringing only while vars[S]
// is the plain number 2.
bool isNumber(const PageVar &var, double number)
{
    return var.mode == PageVar::Mode::Value && var.value.isDouble() &&
           var.value.toDouble() == number;
}

// Gives wall-clock milliseconds for entry times and stored visitor activity; liveness is measured
// with Clock instead.
qint64 wallNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// No file is attached until open(). Until then flush() returns at once, and every change lives
// only in memory.
ServiceState::ServiceState(const AccountStore &accounts, std::chrono::milliseconds visitorIdle)
    : m_accounts(accounts), m_visitorIdle(visitorIdle)
{}

// The flag is set under the mutex so that writeActivity's wait predicate sees it. The thread is
// joined before the final flush, so the two never flush at once. A failing last write is
// swallowed, because a destructor must not throw.
ServiceState::~ServiceState()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_activityWriter.joinable())
        m_activityWriter.join();
    std::lock_guard lock(m_mutex);
    try {
        flush();
    } catch (const DatabaseError &) {
        // The activity since the last write; a restart finds the visitors a little staler.
    }
}

// Runs body under the lock and then flushes, so a change returns only once the file holds it. Undo
// lives on this stack frame; the keep helpers and dropVisitor fill it through m_undo while body
// runs.
template <typename Change> auto ServiceState::change(Change &&body)
{
    std::lock_guard lock(m_mutex);
    Undo undo;
    // Undo is filled only when a file is attached, because only then can flush throw and need the
    // saved values.
    if (m_file) {
        undo.dirty = m_dirty;
        undo.changes = m_changes;
        undo.sessionsOpened = m_sessionsOpened;
        undo.logTotal = m_logTotal;
        m_undo = &undo;
    }
    // Clear resets m_undo on every way out, exceptions included, so no pointer to this frame's
    // Undo outlives the call.
    struct Clear
    {
        Undo *&undo;
        ~Clear() { undo = nullptr; }
    } clear{m_undo};
    try {
        // Chooses at compile time between a void body and one whose result, such as a token or an
        // Outcome, is returned after the flush.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            flush();
        } else {
            auto result = body();
            flush();
            return result;
        }
    } catch (const DatabaseError &) {
        // Memory goes back to its saved values before rethrowing, so the caller sees DatabaseError
        // and state as the file still has it.
        rollBack(undo);
        throw;
    }
}

namespace {

// Keeps what a map holds for a key the first time a change touches it.
template <typename Live, typename Saved, typename Key>
void keepEntry(const Live &live, Saved &saved, const Key &key)
{
    // Only the first touch within a change is kept, so later edits in the same body cannot
    // overwrite the value from before the change. A missing key is kept as nullopt, so that
    // rollback erases an entry the body created.
    if (saved.count(key))
        return;
    const auto found = live.find(key);
    saved.emplace(key, found == live.end() ? std::nullopt : std::make_optional(found->second));
}

// A saved value is written back; a saved nullopt removes whatever the change inserted under that
// key.
template <typename Live, typename Saved> void restoreEntries(Live &live, const Saved &saved)
{
    for (const auto &[key, value] : saved) {
        if (value)
            live.insert_or_assign(key, *value);
        else
            live.erase(key);
    }
}

} // namespace

// Outside change() m_undo is null and these helpers do nothing, so read paths and visitor() may
// share code with mutating paths.
void ServiceState::keepSession(const QByteArray &key)
{
    if (m_undo)
        keepEntry(m_sessions, m_undo->sessions, key);
}

void ServiceState::keepLine(int line)
{
    if (m_undo)
        keepEntry(m_lines, m_undo->lines, line);
}

void ServiceState::keepOperator(const Account *account)
{
    if (m_undo)
        keepEntry(m_operators, m_undo->operators, account);
}

// The whole log array is copied once per change, before the first append.
void ServiceState::keepLog()
{
    if (m_undo && !m_undo->log)
        m_undo->log = m_log;
}

// The online counts are corrected before m_operators is restored, since the correction compares
// the saved state with the current one. Visitors dropped during the change are not brought back;
// they stay marked dirty, so the next flush writes their removal.
void ServiceState::rollBack(const Undo &undo)
{
    restoreEntries(m_sessions, undo.sessions);
    restoreEntries(m_lines, undo.lines);
    for (const auto &[account, saved] : undo.operators) {
        const OperatorState *now = findOperator(*account);
        // For example, if the operator was online before the change and offline now, the line's
        // count goes up by one, back to what it was.
        m_online[account->line] += int(saved && saved->online) - int(now && now->online);
    }
    restoreEntries(m_operators, undo.operators);
    if (undo.log)
        m_log = *undo.log;
    m_changes = undo.changes;
    m_sessionsOpened = undo.sessionsOpened;
    m_logTotal = undo.logTotal;
    // Visitors opened by the failed change are removed from all three indexes, list element last,
    // because the indexes hold iterators into m_visitors.
    for (const QByteArray &key : undo.newVisitors) {
        const auto found = m_visitorKeys.find(key);
        if (found == m_visitorKeys.end())
            continue;
        m_visitorNumbers.erase({found->second->line, found->second->number});
        m_visitors.erase(found->second);
        m_visitorKeys.erase(found);
    }
    m_dirty = undo.dirty;
    m_dirty.visitors.insert(undo.dropped.visitors.begin(), undo.dropped.visitors.end());
    m_dirty.calls.insert(undo.dropped.calls.begin(), undo.dropped.calls.end());
}

// 32 random bytes, filled as eight quint32 words, are returned as 64 hex characters. The caller
// hands this token to the client, while the maps store only keyOf(token).
QByteArray ServiceState::newToken()
{
    // 256 bits from the system's cryptographic source.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

// Sessions and visitors are looked up by this SHA-256 digest, so the state and its file never hold
// a usable token.
QByteArray ServiceState::keyOf(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// The fixed prefix keeps this digest apart from any other SHA-256 taken of the same secret.
QByteArray ServiceState::secretKeyOf(const Account &account)
{
    // Of what the accounts file holds (itself a salted hash when made by --hash-password).
    return QCryptographicHash::hash(QByteArrayLiteral("qv-secret:") + account.secret,
                                    QCryptographicHash::Sha256);
}

// The defaults an operator has before anything has changed them; version 0 marks them as never
// changed.
ServiceState::OperatorState ServiceState::freshOperator()
{
    OperatorState op;
    op.vars[S] = PageVar::of(0);
    op.vars[M] = PageVar::of(QString());
    op.vars[I] = PageVar::of(offline);
    return op;
}

// This is the mutating access to an operator: it records the undo entry, marks the operator dirty
// and applies any pending line message. A new operator that received no message gets a fresh
// version from m_changes, so its page sees the state as new.
ServiceState::OperatorState &ServiceState::operatorOf(const Account &account)
{
    keepOperator(&account);
    m_dirty.operators.insert(&account);
    auto found = m_operators.find(&account);
    if (found == m_operators.end()) {
        OperatorState op = freshOperator();
        applyLineMessage(account.line, op);
        if (op.version == 0)
            op.version = ++m_changes;
        return m_operators.emplace(&account, op).first->second;
    }
    applyLineMessage(account.line, found->second);
    return found->second;
}

// A plain lookup with no side effects, used by read paths and rollBack; it returns null for an
// operator never touched.
const ServiceState::OperatorState *ServiceState::findOperator(const Account &account) const
{
    auto found = m_operators.find(&account);
    return found == m_operators.end() ? nullptr : &found->second;
}

// m_online counts the online operators of each line. The difference keeps repeated calls
// idempotent: setting an operator who is already online to online adds 1 - 1 = 0.
void ServiceState::setOnline(const Account &account, OperatorState &op, bool online)
{
    m_online[account.line] += int(online) - int(op.online);
    op.online = online;
}

// Returns a copy with the pending line message applied, so readers see what operatorOf would
// produce without changing or dirtying anything.
ServiceState::OperatorState ServiceState::viewOf(const Account &account) const
{
    const OperatorState *own = findOperator(account);
    OperatorState op = own ? *own : freshOperator();
    applyLineMessage(account.line, op);
    return op;
}

// A message applies only when its version is newer than the operator's last change. For example, a
// message stamped 40 reaches an operator at version 37, whose version then becomes 40, so the same
// message is never applied twice; a later setVar moves the operator past it.
void ServiceState::applyLineMessage(int line, OperatorState &op) const
{
    const auto found = m_lines.find(line);
    if (found == m_lines.end() || found->second.messageVersion <= op.version)
        return;
    // A call still rings for this operator: the message goes into the conversation, and the
    // page keeps the call, with its answer button, in front. Nothing of the operator changes
    // without this being applied first, so whether a call rang is as it was at the message.
    if (op.callVisitor > 0 && isNumber(op.vars[S], 2))
        return;
    // The operator takes the message's version rather than a new one, so every operator on the
    // line converges on the same version for the same message.
    op.vars[S] = PageVar::of(1);
    op.vars[M] = PageVar::of(found->second.messageText);
    op.version = found->second.messageVersion;
}

// This is the mutating access to a line: it keeps the undo entry, marks the line dirty and creates
// a default line on first use.
ServiceState::LineState &ServiceState::lineOf(int line)
{
    keepLine(line);
    m_dirty.lines.insert(line);
    return m_lines[line];
}

// The call is marked dirty on its own as well, so flush can write this one call and not only the
// line.
void ServiceState::setCall(int line, int visitor, CallState state)
{
    lineOf(line).calls[visitor] = state;
    m_dirty.calls.insert({line, visitor});
}

// Bumping the version both signals the page that something changed and stops older line messages
// from applying over this value.
void ServiceState::setVar(OperatorState &op, int index, const PageVar &var)
{
    op.vars[index] = var;
    op.version = ++m_changes;
}

// seq keeps rising even after old entries are trimmed, so clients polling with since never see a
// number reused.
void ServiceState::addEntry(int line, EntryKind kind, int visitor, const QString &operatorName,
                            const QString &text)
{
    LineState &state = lineOf(line);
    Entry entry;
    entry.seq = state.nextSeq++;
    entry.kind = kind;
    entry.visitor = visitor;
    entry.operatorName = operatorName;
    entry.text = text;
    entry.time = wallNow();
    state.entries.push_back(entry);
    while (state.entries.size() > maxEntriesPerLine)
        state.entries.pop_front();
}

// The entry records the command, the account's line and its username; both the copy for undo and
// the trim happen here.
void ServiceState::appendLog(const QString &function, const Account &account)
{
    keepLog();
    m_log.append(QJsonObject{{QStringLiteral("function"), function},
                             {QStringLiteral("line"), account.line},
                             {QStringLiteral("username"), account.username}});
    ++m_logTotal;
    while (static_cast<size_t>(m_log.size()) > maxLogEntries)
        m_log.removeFirst();
}

// Caps how many sessions one account holds. When the cap is reached, the session with the lowest
// opening number is ended first, so after the new one is added the count equals the cap. A new
// session also sets the operator online.
QByteArray ServiceState::openSession(const Account &account)
{
    return change([&] {
        auto oldest = m_sessions.end();
        size_t held = 0;
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->second.account != &account)
                continue;
            ++held;
            if (oldest == m_sessions.end() || it->second.opened < oldest->second.opened)
                oldest = it;
        }
        if (held >= maxSessionsPerAccount) {
            keepSession(oldest->first);
            m_dirty.sessions.insert(oldest->first);
            m_sessions.erase(oldest);
        }
        QByteArray token = newToken();
        const QByteArray key = keyOf(token);
        keepSession(key);
        // m_sessionsOpened only increases, so its value orders sessions by opening and decides
        // which one is evicted first.
        m_sessions[key] = Session{&account, ++m_sessionsOpened};
        m_dirty.sessions.insert(key);
        OperatorState &op = operatorOf(account);
        setOnline(account, op, true);
        setVar(op, I, PageVar::of(online));
        return token;
    });
}

// The hash is computed before the lock is taken, keeping the critical section to the lookup; an
// unknown token yields null.
const Account *ServiceState::sessionAccount(const QByteArray &token) const
{
    const QByteArray key = keyOf(token);
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second.account;
}

// An empty filter matches everything, so with neither filter set every session ends. Returns how
// many sessions ended; the operators' online state is left as it was.
int ServiceState::endSessions(std::optional<int> line, std::optional<QString> username)
{
    return change([&] {
        int ended = 0;
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const Account *account = it->second.account;
            if ((!line || account->line == *line) &&
                (!username || account->username == *username)) {
                keepSession(it->first);
                m_dirty.sessions.insert(it->first);
                it = m_sessions.erase(it);
                ++ended;
            } else {
                ++it;
            }
        }
        return ended;
    });
}

// The version goes out as a string, so all 64 bits survive a JSON number's double precision. A
// variable appears in exactly one of vars, undefined or undeclared, according to its mode.
QJsonObject ServiceState::varsJson(const OperatorState &op)
{
    QJsonObject vars;
    QJsonArray undefinedNames;
    QJsonArray undeclaredNames;
    for (int k = 0; k < 3; ++k) {
        const PageVar &var = op.vars[k];
        const QString name = QString::fromLatin1(varNames[k]);
        switch (var.mode) {
        case PageVar::Mode::Value:
            vars.insert(name, var.value);
            break;
        case PageVar::Mode::Undefined:
            undefinedNames.append(name);
            break;
        case PageVar::Mode::Undeclared:
            undeclaredNames.append(name);
            break;
        }
    }
    return QJsonObject{{QStringLiteral("version"), QString::number(op.version)},
                       {QStringLiteral("vars"), vars},
                       {QStringLiteral("undefined"), undefinedNames},
                       {QStringLiteral("undeclared"), undeclaredNames}};
}

// The EntryKind value indexes kinds directly, so this table must follow the enum's order.
QJsonObject ServiceState::entryJson(const Entry &entry)
{
    static const char *kinds[] = {"visitor", "operator", "notice"};
    return QJsonObject{{QStringLiteral("seq"), static_cast<double>(entry.seq)},
                       {QStringLiteral("kind"), kinds[static_cast<int>(entry.kind)]},
                       {QStringLiteral("visitor"), entry.visitor},
                       {QStringLiteral("operator"), entry.operatorName},
                       {QStringLiteral("text"), entry.text},
                       {QStringLiteral("time"), static_cast<double>(entry.time)}};
}

// The result holds the operator's view, the conversation entries after since, the line's listed
// visitors and lastSeq. The client passes lastSeq back as since.
QJsonObject ServiceState::operatorState(const Account &account, quint64 since) const
{
    std::lock_guard lock(m_mutex);
    const OperatorState op = viewOf(account);
    QJsonObject state = varsJson(op);
    state.insert(QStringLiteral("online"), op.online);
    // The visitor whose call rings or is connected here: the page names them.
    state.insert(QStringLiteral("call"), op.callVisitor);

    QJsonArray messages;
    quint64 lastSeq = 0;
    auto line = m_lines.find(account.line);
    if (line != m_lines.end()) {
        for (const Entry &entry : line->second.entries) {
            if (entry.seq > since)
                messages.append(entryJson(entry));
        }
        // This is the highest seq the line has given out, trimmed or not, and it is reported even
        // when no entry is newer than since.
        lastSeq = line->second.nextSeq - 1;
    }
    state.insert(QStringLiteral("messages"), messages);
    state.insert(QStringLiteral("lastSeq"), static_cast<double>(lastSeq));
    state.insert(QStringLiteral("visitors"), listedVisitors(account.line));
    return state;
}

// Only upQuorvane sets the operator online; any other function sets it offline. A non-empty
// endingToken also ends that session, and erasing a key that is absent does nothing.
void ServiceState::pageCommand(const Account &account, const QString &function,
                               const QByteArray &endingToken)
{
    change([&] {
        appendLog(function, account);
        OperatorState &op = operatorOf(account);
        if (function == QLatin1String("upQuorvane")) {
            setOnline(account, op, true);
            setVar(op, I, PageVar::of(online));
        } else {
            setOnline(account, op, false);
            setVar(op, I, PageVar::of(offline));
        }
        if (!endingToken.isEmpty()) {
            const QByteArray key = keyOf(endingToken);
            keepSession(key);
            m_sessions.erase(key);
            m_dirty.sessions.insert(key);
        }
    });
}

// Runs inside a caller's change(). Each operator is kept for undo before being edited, and the
// pending message is applied before callVisitor is cleared, as applyLineMessage requires.
void ServiceState::endCall(int line, int visitor, const Account *except)
{
    // The other operators who were ringing for the same visitor stop ringing.
    for (auto &[account, op] : m_operators) {
        if (account == except || account->line != line || op.callVisitor != visitor)
            continue;
        keepOperator(account);
        applyLineMessage(line, op);
        op.callVisitor = 0;
        // Only a vars[S] still at 2 is reset; any other value is left as it is.
        if (isNumber(op.vars[S], 2))
            setVar(op, S, PageVar::of(0));
        m_dirty.operators.insert(account);
    }
}

// Returns Conflict unless vars[S] is 2. Otherwise vars[S] becomes 3, and a call still Ringing on
// the line becomes Connected, gets a notice and stops ringing for every other operator of the
// line.
ServiceState::Outcome ServiceState::answer(const Account &account)
{
    return change([&] {
        OperatorState &op = operatorOf(account);
        if (!isNumber(op.vars[S], 2))
            return Outcome::Conflict;
        setVar(op, S, PageVar::of(3));
        if (op.callVisitor > 0) {
            LineState &line = lineOf(account.line);
            auto call = line.calls.find(op.callVisitor);
            if (call != line.calls.end() && call->second == CallState::Ringing) {
                setCall(account.line, op.callVisitor, CallState::Connected);
                addEntry(account.line, EntryKind::Notice, op.callVisitor, account.username,
                         QStringLiteral("%1 已接听访客 %2 的呼叫")
                             .arg(account.username)
                             .arg(op.callVisitor));
                endCall(account.line, op.callVisitor, &account);
            }
        }
        return Outcome::Done;
    });
}

// Always returns vars[S] to 0 and detaches the call. A Connected call becomes Ended. A Ringing
// call becomes Missed only when no other operator on the line still rings for it; this operator no
// longer counts, since its callVisitor is already 0.
ServiceState::Outcome ServiceState::clearAlert(const Account &account)
{
    return change([&] {
        OperatorState &op = operatorOf(account);
        setVar(op, S, PageVar::of(0));
        const int visitor = op.callVisitor;
        op.callVisitor = 0;
        if (visitor > 0) {
            LineState &line = lineOf(account.line);
            auto call = line.calls.find(visitor);
            if (call != line.calls.end() && call->second == CallState::Connected) {
                setCall(account.line, visitor, CallState::Ended);
                addEntry(account.line, EntryKind::Notice, visitor, account.username,
                         QStringLiteral("与访客 %1 的通话已结束").arg(visitor));
            } else if (call != line.calls.end() && call->second == CallState::Ringing) {
                // Declined here; the call is missed once no colleague is still ringing.
                bool ringing = false;
                for (const auto &[other, state] : m_operators) {
                    if (other->line == account.line && state.callVisitor == visitor &&
                        isNumber(state.vars[S], 2))
                        ringing = true;
                }
                if (!ringing) {
                    setCall(account.line, visitor, CallState::Missed);
                    addEntry(account.line, EntryKind::Notice, visitor, account.username,
                             QStringLiteral("访客 %1 的呼叫未接听").arg(visitor));
                }
            }
        }
        return Outcome::Done;
    });
}

// Returns NotFound unless the visitor exists on the operator's own line and has not been idle past
// m_visitorIdle.
ServiceState::Outcome ServiceState::reply(const Account &account, int visitor, const QString &text)
{
    return change([&] {
        const auto found = m_visitorNumbers.find({account.line, visitor});
        if (found == m_visitorNumbers.end() || !isLive(*found->second, Clock::now()))
            return Outcome::NotFound;
        addEntry(account.line, EntryKind::Operator, visitor, account.username, text);
        return Outcome::Done;
    });
}

// For example, with m_visitorIdle at ten minutes, a visitor last seen nine minutes ago is live and
// one last seen ten minutes ago is not.
bool ServiceState::isLive(const VisitorRecord &record, Clock::time_point now) const
{
    return now - record.lastSeen < m_visitorIdle;
}

// The visitor's call is removed and marked dirty. The removal is also recorded in dropped, because
// rollBack cannot restore it and must keep it marked for writing. The indexes are erased before
// the list element, since they are reached through it.
void ServiceState::dropVisitor(VisitorList::iterator record)
{
    auto line = m_lines.find(record->line);
    if (line != m_lines.end() && line->second.calls.erase(record->number) > 0) {
        m_dirty.calls.insert({record->line, record->number});
        if (m_undo)
            m_undo->dropped.calls.insert({record->line, record->number});
    }
    m_dirty.visitors.insert(record->key);
    if (m_undo)
        m_undo->dropped.visitors.insert(record->key);
    m_visitorKeys.erase(record->key);
    m_visitorNumbers.erase({record->line, record->number});
    m_visitors.erase(record);
}

// m_visitors is ordered by lastSeen, because new visitors and each visitor() call go to the back,
// so the loop stops at the first live one.
void ServiceState::dropIdleVisitors(Clock::time_point now)
{
    while (!m_visitors.empty() && !isLive(m_visitors.front(), now))
        dropVisitor(m_visitors.begin());
}

// The cap on listed visitors counts only this line's visitors, and the final sort returns them by
// number, lowest first.
QJsonArray ServiceState::listedVisitors(int line) const
{
    const Clock::time_point now = Clock::now();
    std::vector<int> numbers;
    for (auto it = m_visitors.rbegin(); it != m_visitors.rend(); ++it) {
        // Most recently active first: everything further on is idle longer.
        if (!isLive(*it, now) || numbers.size() == maxListedVisitors)
            break;
        if (it->line == line)
            numbers.push_back(it->number);
    }
    std::sort(numbers.begin(), numbers.end());
    QJsonArray list;
    for (const int number : numbers)
        list.append(number);
    return list;
}

// Returns an empty token when the table stays full; otherwise it stores *number and returns the
// token. When the table is full, at most one visitor is evicted, and only one quiet for the given
// share of the idle time: with ten minutes idle and a share of 5, that is two minutes.
QByteArray ServiceState::openVisitor(int line, int *number)
{
    return change([&] {
        const Clock::time_point now = Clock::now();
        dropIdleVisitors(now);
        // A full table makes room from the visitors long quiet (whose pages have most
        // likely closed), never from the ones still asking.
        if (m_visitors.size() >= maxVisitors &&
            now - m_visitors.front().lastSeen >= m_visitorIdle / fullTableIdleShare)
            dropVisitor(m_visitors.begin());
        if (m_visitors.size() >= maxVisitors)
            return QByteArray();
        QByteArray token = newToken();
        VisitorRecord record;
        record.key = keyOf(token);
        record.line = line;
        // Numbers are given out per line and only increase, so a number is not reused on the same
        // line while the line exists.
        record.number = *number = lineOf(line).nextVisitor++;
        record.lastSeen = record.tokensAt = now;
        record.seenMs = wallNow();
        m_visitors.push_back(record);
        const auto stored = std::prev(m_visitors.end());
        m_visitorKeys.emplace(record.key, stored);
        m_visitorNumbers.emplace(std::make_pair(line, record.number), stored);
        m_dirty.visitors.insert(record.key);
        // The key is recorded so that rollBack can remove this visitor if the flush fails.
        if (m_undo)
            m_undo->newVisitors.push_back(record.key);
        return token;
    });
}

// Runs outside change(), so an expired visitor dropped here has no undo. The splice moves the
// record to the back, keeping the list ordered by lastSeen for dropIdleVisitors and
// listedVisitors.
std::optional<ServiceState::Visitor> ServiceState::visitor(const QByteArray &token)
{
    const QByteArray key = keyOf(token);
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    const auto found = m_visitorKeys.find(key);
    if (found == m_visitorKeys.end())
        return std::nullopt;
    const VisitorList::iterator record = found->second;
    if (!isLive(*record, now)) {
        dropVisitor(record);
        return std::nullopt;
    }
    record->lastSeen = now;
    record->seenMs = wallNow();
    // For the activity writer, or the next change, whichever comes first.
    if (record->seenMs - record->storedSeenMs >= seenResolutionMs)
        m_dirty.visitors.insert(key);
    m_visitors.splice(m_visitors.end(), m_visitors, record);
    return Visitor{record->line, record->number};
}

// wait_for returns true only once m_stopping is set, ending the loop; each timeout flushes
// whatever became dirty. The predicate also covers spurious wakeups. The lock is held throughout,
// except while waiting.
void ServiceState::writeActivity()
{
    std::unique_lock lock(m_mutex);
    bool failing = false;
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(seenResolutionMs),
                            [this] { return m_stopping; })) {
        try {
            flush();
            failing = false;
        } catch (const DatabaseError &failure) {
            // Once a spell: it is tried again every few seconds, and with every change.
            if (!failing)
                std::fprintf(stderr, "quorvane-console-service: 无法写入访客的活动时间：%s\n",
                             failure.what());
            failing = true;
        }
    }
}

// Each visitor has a token bucket. For example, with 0.4 tokens, two seconds elapsed and 0.5 per
// second, it holds 1.4, so the message passes and 0.4 remains. sourceAllows is asked only when a
// token is available, and its refusal spends none.
ServiceState::Outcome ServiceState::visitorMessage(const Visitor &visitor, const QString &text,
                                                   const std::function<bool()> &sourceAllows)
{
    return change([&] {
        const auto found = m_visitorNumbers.find({visitor.line, visitor.number});
        if (found != m_visitorNumbers.end()) {
            // Every message alerts every operator of the system; one visitor may not keep
            // them from the others.
            VisitorRecord &record = *found->second;
            const Clock::time_point now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - record.tokensAt).count();
            record.tokensAt = now;
            record.messageTokens =
                std::min(messageBurst, record.messageTokens + elapsed * messagesPerSecond);
            if (record.messageTokens < 1.0 || (sourceAllows && !sourceAllows()))
                return Outcome::TooFast;
            record.messageTokens -= 1.0;
        }
        addEntry(visitor.line, EntryKind::Visitor, visitor.number, QString(), text);
        // For every operator of the system (see applyLineMessage).
        LineState &line = lineOf(visitor.line);
        // The new version makes applyLineMessage deliver this text to each operator of the line
        // the next time that operator is read or changed.
        line.messageVersion = ++m_changes;
        line.messageText = text;
        return Outcome::Done;
    });
}

// Returns Conflict while the visitor's call rings or is connected; after Ended or Missed the
// visitor may call again. operator[] creates a default entry for a first call. Each account of the
// line is set ringing, and the fresh version stops older line messages from applying.
ServiceState::Outcome ServiceState::visitorCall(const Visitor &visitor)
{
    return change([&] {
        LineState &line = lineOf(visitor.line);
        const CallState call = line.calls[visitor.number];
        if (call == CallState::Ringing || call == CallState::Connected)
            return Outcome::Conflict;
        setCall(visitor.line, visitor.number, CallState::Ringing);
        const QString text = QStringLiteral("访客 %1 正在呼叫您").arg(visitor.number);
        addEntry(visitor.line, EntryKind::Notice, visitor.number, QString(),
                 QStringLiteral("访客 %1 发起了呼叫").arg(visitor.number));
        for (const Account *account : m_accounts.accountsOf(visitor.line)) {
            OperatorState &op = operatorOf(*account);
            op.vars[S] = PageVar::of(2);
            op.vars[M] = PageVar::of(text);
            op.callVisitor = visitor.number;
            op.version = ++m_changes;
        }
        return Outcome::Done;
    });
}

// The visitor sees only its own entries without notices, the state of its own call and whether any
// operator of its line is online. callNames is indexed by CallState, so it must follow the enum's
// order.
QJsonObject ServiceState::visitorState(const Visitor &visitor, quint64 since) const
{
    std::lock_guard lock(m_mutex);
    static const char *callNames[] = {"none", "ringing", "connected", "ended", "missed"};
    QJsonArray messages;
    quint64 lastSeq = 0;
    QString call = QString::fromLatin1(callNames[0]);
    auto line = m_lines.find(visitor.line);
    if (line != m_lines.end()) {
        for (const Entry &entry : line->second.entries) {
            if (entry.seq > since && entry.visitor == visitor.number &&
                entry.kind != EntryKind::Notice)
                messages.append(entryJson(entry));
        }
        lastSeq = line->second.nextSeq - 1;
        auto found = line->second.calls.find(visitor.number);
        if (found != line->second.calls.end())
            call = QString::fromLatin1(callNames[static_cast<int>(found->second)]);
    }
    const auto present = m_online.find(visitor.line);
    const bool anyOnline = present != m_online.end() && present->second > 0;
    return QJsonObject{{QStringLiteral("visitor"), visitor.number},
                       {QStringLiteral("call"), call},
                       {QStringLiteral("operatorsOnline"), anyOnline},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("lastSeq"), static_cast<double>(lastSeq)}};
}

// The username filter is optional, and only the fields the update sets are written. The version is
// bumped even when none are set. Returns how many accounts were reached, which is zero for an
// unknown username.
int ServiceState::setVars(int line, std::optional<QString> username, const VarUpdate &update)
{
    return change([&] {
        int reached = 0;
        for (const Account *account : m_accounts.accountsOf(line)) {
            if (username && account->username != *username)
                continue;
            OperatorState &op = operatorOf(*account);
            for (int k = 0; k < 3; ++k) {
                if (update.vars[k])
                    op.vars[k] = *update.vars[k];
            }
            op.version = ++m_changes;
            ++reached;
        }
        return reached;
    });
}

// Read-only: each operator is shown through viewOf, and its sessions are counted by scanning every
// session once per account.
QJsonArray ServiceState::varsOf(int line) const
{
    std::lock_guard lock(m_mutex);
    QJsonArray result;
    for (const Account *account : m_accounts.accountsOf(line)) {
        const OperatorState op = viewOf(*account);
        QJsonObject entry = varsJson(op);
        entry.insert(QStringLiteral("line"), account->line);
        entry.insert(QStringLiteral("username"), account->username);
        entry.insert(QStringLiteral("online"), op.online);
        int sessions = 0;
        for (const auto &[key, session] : m_sessions) {
            if (session.account == account)
                ++sessions;
        }
        entry.insert(QStringLiteral("sessions"), sessions);
        result.append(entry);
    }
    return result;
}

// Returns a copy made under the lock, so the caller can read it after the lock is released.
QJsonArray ServiceState::callLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Runs outside change(): the state is swapped out whole and swapped back should the write fail.
// m_changes and m_logTotal keep counting, so versions and log totals never go backwards.
void ServiceState::reset()
{
    std::lock_guard lock(m_mutex);
    // Set aside whole, to be put back should the file not take the reset.
    decltype(m_sessions) sessions;
    decltype(m_visitors) visitors;
    decltype(m_visitorKeys) visitorKeys;
    decltype(m_visitorNumbers) visitorNumbers;
    decltype(m_lines) lines;
    decltype(m_operators) operators;
    decltype(m_online) onlineCounts;
    QJsonArray log;
    const auto swapAll = [&] {
        sessions.swap(m_sessions);
        visitors.swap(m_visitors);
        visitorKeys.swap(m_visitorKeys);
        visitorNumbers.swap(m_visitorNumbers);
        lines.swap(m_lines);
        operators.swap(m_operators);
        onlineCounts.swap(m_online);
        log.swap(m_log);
    };
    const quint64 logStored = m_logStored;
    const Dirty dirty = m_dirty;
    swapAll();
    // After the swap the log is empty. The everything flag makes the next write rewrite the whole
    // file, so the old log count needs no further writing.
    m_logStored = m_logTotal;
    m_dirty = Dirty();
    m_dirty.everything = true;
    try {
        flush();
    } catch (const DatabaseError &) {
        swapAll();
        m_logStored = logStored;
        m_dirty = dirty;
        throw;
    }
}

// The file is opened before the lock is taken. load() fills this state through the StateFile built
// on *this, and the flush then writes whatever loading marked dirty. On failure the file is
// dropped, so the service keeps running in memory only, and the writer thread is started only on
// success.
bool ServiceState::open(const QString &path, QString *error)
{
    auto file = std::make_unique<StateFile>(*this);
    if (!file->open(path, error))
        return false;
    std::lock_guard lock(m_mutex);
    try {
        m_file = std::move(file);
        m_file->load();
        flush();
    } catch (const DatabaseError &failure) {
        *error = QString::fromUtf8(failure.what());
        m_file.reset();
        return false;
    }
    m_activityWriter = std::thread([this] { writeActivity(); });
    return true;
}

// The stored markers are updated and the dirty set cleared only after write() returns. If it
// throws, everything stays marked and the next flush tries again.
void ServiceState::flush()
{
    if (!m_file || (!m_dirty.any() && m_logStored == m_logTotal))
        return;
    m_file->write();
    for (const int number : m_dirty.lines) {
        const auto line = m_lines.find(number);
        if (line != m_lines.end() && !line->second.entries.empty())
            line->second.storedSeq = line->second.entries.back().seq;
    }
    for (const QByteArray &key : m_dirty.visitors) {
        const auto found = m_visitorKeys.find(key);
        if (found != m_visitorKeys.end())
            found->second->storedSeenMs = found->second->seenMs;
    }
    m_logStored = m_logTotal;
    m_dirty = Dirty();
}
