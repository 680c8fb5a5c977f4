#include "ServiceState.h"

#include "AccountStore.h"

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
constexpr size_t maxLogEntries = 1000;
// A visitor's last activity reaches the state file when it has moved on this much: a page
// polls twice a second, and the idle time is minutes.
constexpr qint64 seenResolutionMs = 5000;

const QString online = QStringLiteral("在线");
const QString offline = QStringLiteral("离线");

enum VarIndex { S = 0, M = 1, I = 2 };

bool isNumber(const PageVar &var, double number)
{
    return var.mode == PageVar::Mode::Value && var.value.isDouble() &&
           var.value.toDouble() == number;
}

qint64 wallNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

ServiceState::ServiceState(const AccountStore &accounts, std::chrono::milliseconds visitorIdle)
    : m_accounts(accounts), m_visitorIdle(visitorIdle)
{}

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

template <typename Change> auto ServiceState::change(Change &&body)
{
    std::lock_guard lock(m_mutex);
    Undo undo;
    if (m_db) {
        undo.dirty = m_dirty;
        undo.changes = m_changes;
        undo.sessionsOpened = m_sessionsOpened;
        undo.logTotal = m_logTotal;
        m_undo = &undo;
    }
    struct Clear
    {
        Undo *&undo;
        ~Clear() { undo = nullptr; }
    } clear{m_undo};
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            flush();
        } else {
            auto result = body();
            flush();
            return result;
        }
    } catch (const DatabaseError &) {
        rollBack(undo);
        throw;
    }
}

namespace {

// Keeps what a map holds for a key the first time a change touches it.
template <typename Live, typename Saved, typename Key>
void keepEntry(const Live &live, Saved &saved, const Key &key)
{
    if (saved.count(key))
        return;
    const auto found = live.find(key);
    saved.emplace(key, found == live.end() ? std::nullopt : std::make_optional(found->second));
}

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

void ServiceState::keepLog()
{
    if (m_undo && !m_undo->log)
        m_undo->log = m_log;
}

void ServiceState::rollBack(const Undo &undo)
{
    restoreEntries(m_sessions, undo.sessions);
    restoreEntries(m_lines, undo.lines);
    restoreEntries(m_operators, undo.operators);
    if (undo.log)
        m_log = *undo.log;
    m_changes = undo.changes;
    m_sessionsOpened = undo.sessionsOpened;
    m_logTotal = undo.logTotal;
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

QByteArray ServiceState::newToken()
{
    // 256 bits from the system's cryptographic source.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

QByteArray ServiceState::keyOf(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

QByteArray ServiceState::secretKeyOf(const Account &account)
{
    // Of what the accounts file holds (itself a salted hash when made by --hash-password).
    return QCryptographicHash::hash(QByteArrayLiteral("qv-secret:") + account.secret,
                                    QCryptographicHash::Sha256);
}

ServiceState::OperatorState ServiceState::freshOperator()
{
    OperatorState op;
    op.vars[S] = PageVar::of(0);
    op.vars[M] = PageVar::of(QString());
    op.vars[I] = PageVar::of(offline);
    return op;
}

ServiceState::OperatorState &ServiceState::operatorOf(const Account &account)
{
    keepOperator(&account);
    m_dirty.operators.insert(&account);
    auto found = m_operators.find(&account);
    if (found != m_operators.end())
        return found->second;
    OperatorState op = freshOperator();
    op.version = ++m_changes;
    return m_operators.emplace(&account, op).first->second;
}

const ServiceState::OperatorState *ServiceState::findOperator(const Account &account) const
{
    auto found = m_operators.find(&account);
    return found == m_operators.end() ? nullptr : &found->second;
}

ServiceState::LineState &ServiceState::lineOf(int line)
{
    keepLine(line);
    m_dirty.lines.insert(line);
    return m_lines[line];
}

void ServiceState::setCall(int line, int visitor, CallState state)
{
    lineOf(line).calls[visitor] = state;
    m_dirty.calls.insert({line, visitor});
}

void ServiceState::setVar(OperatorState &op, int index, const PageVar &var)
{
    op.vars[index] = var;
    op.version = ++m_changes;
}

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
        m_sessions[key] = Session{&account, ++m_sessionsOpened};
        m_dirty.sessions.insert(key);
        OperatorState &op = operatorOf(account);
        op.online = true;
        setVar(op, I, PageVar::of(online));
        return token;
    });
}

const Account *ServiceState::sessionAccount(const QByteArray &token) const
{
    const QByteArray key = keyOf(token);
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second.account;
}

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

QJsonObject ServiceState::operatorState(const Account &account, quint64 since) const
{
    std::lock_guard lock(m_mutex);
    const OperatorState *op = findOperator(account);
    QJsonObject state = varsJson(op ? *op : freshOperator());
    state.insert(QStringLiteral("online"), op && op->online);

    QJsonArray messages;
    quint64 lastSeq = 0;
    auto line = m_lines.find(account.line);
    if (line != m_lines.end()) {
        for (const Entry &entry : line->second.entries) {
            if (entry.seq > since)
                messages.append(entryJson(entry));
        }
        lastSeq = line->second.nextSeq - 1;
    }
    state.insert(QStringLiteral("messages"), messages);
    state.insert(QStringLiteral("lastSeq"), static_cast<double>(lastSeq));
    state.insert(QStringLiteral("visitors"), listedVisitors(account.line));
    return state;
}

void ServiceState::pageCommand(const Account &account, const QString &function,
                               const QByteArray &endingToken)
{
    change([&] {
        appendLog(function, account);
        OperatorState &op = operatorOf(account);
        if (function == QLatin1String("upQuorvane")) {
            op.online = true;
            setVar(op, I, PageVar::of(online));
        } else {
            op.online = false;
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

void ServiceState::endCall(int line, int visitor, const Account *except)
{
    // The other operators who were ringing for the same visitor stop ringing.
    for (auto &[account, op] : m_operators) {
        if (account == except || account->line != line || op.callVisitor != visitor)
            continue;
        keepOperator(account);
        op.callVisitor = 0;
        if (isNumber(op.vars[S], 2))
            setVar(op, S, PageVar::of(0));
        m_dirty.operators.insert(account);
    }
}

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

bool ServiceState::isLive(const VisitorRecord &record, Clock::time_point now) const
{
    return now - record.lastSeen < m_visitorIdle;
}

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

void ServiceState::dropIdleVisitors(Clock::time_point now)
{
    while (!m_visitors.empty() && !isLive(m_visitors.front(), now))
        dropVisitor(m_visitors.begin());
}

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
        record.number = *number = lineOf(line).nextVisitor++;
        record.lastSeen = record.tokensAt = now;
        record.seenMs = wallNow();
        m_visitors.push_back(record);
        const auto stored = std::prev(m_visitors.end());
        m_visitorKeys.emplace(record.key, stored);
        m_visitorNumbers.emplace(std::make_pair(line, record.number), stored);
        m_dirty.visitors.insert(record.key);
        if (m_undo)
            m_undo->newVisitors.push_back(record.key);
        return token;
    });
}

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
        for (const Account *account : m_accounts.accountsOf(visitor.line)) {
            OperatorState &op = operatorOf(*account);
            // A call still rings for this operator: the message goes into the conversation,
            // and the page keeps the call, with its answer button, in front.
            if (op.callVisitor > 0 && isNumber(op.vars[S], 2))
                continue;
            op.vars[S] = PageVar::of(1);
            op.vars[M] = PageVar::of(text);
            op.version = ++m_changes;
        }
        return Outcome::Done;
    });
}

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
    bool anyOnline = false;
    for (const auto &[account, op] : m_operators) {
        if (account->line == visitor.line && op.online)
            anyOnline = true;
    }
    return QJsonObject{{QStringLiteral("visitor"), visitor.number},
                       {QStringLiteral("call"), call},
                       {QStringLiteral("operatorsOnline"), anyOnline},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("lastSeq"), static_cast<double>(lastSeq)}};
}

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

QJsonArray ServiceState::varsOf(int line) const
{
    std::lock_guard lock(m_mutex);
    QJsonArray result;
    for (const Account *account : m_accounts.accountsOf(line)) {
        const OperatorState *op = findOperator(*account);
        QJsonObject entry = varsJson(op ? *op : freshOperator());
        entry.insert(QStringLiteral("line"), account->line);
        entry.insert(QStringLiteral("username"), account->username);
        entry.insert(QStringLiteral("online"), op && op->online);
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

QJsonArray ServiceState::callLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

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
    QJsonArray log;
    const auto swapAll = [&] {
        sessions.swap(m_sessions);
        visitors.swap(m_visitors);
        visitorKeys.swap(m_visitorKeys);
        visitorNumbers.swap(m_visitorNumbers);
        lines.swap(m_lines);
        operators.swap(m_operators);
        log.swap(m_log);
    };
    const quint64 logStored = m_logStored;
    const Dirty dirty = m_dirty;
    swapAll();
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

// The state file.

namespace {

const char *const schema[] = {
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE sessions(key BLOB PRIMARY KEY, line INTEGER NOT NULL, username TEXT NOT NULL, "
    "secret BLOB NOT NULL, opened INTEGER NOT NULL)",
    "CREATE TABLE visitors(key BLOB PRIMARY KEY, line INTEGER NOT NULL, number INTEGER NOT NULL, "
    "seen INTEGER NOT NULL)",
    "CREATE TABLE lines(line INTEGER PRIMARY KEY, next_visitor INTEGER NOT NULL, "
    "next_seq INTEGER NOT NULL)",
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
constexpr int schemaVersion = 1;

QString varsText(const std::array<PageVar, 3> &vars)
{
    QJsonArray list;
    for (const PageVar &var : vars)
        list.append(QJsonArray{static_cast<int>(var.mode), var.value});
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

std::array<PageVar, 3> varsFrom(const QString &text)
{
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    std::array<PageVar, 3> vars;
    for (int k = 0; k < 3; ++k) {
        const QJsonArray var = list.at(k).toArray();
        const int mode = std::clamp(var.at(0).toInt(), 0, 2);
        vars[k] = PageVar{static_cast<PageVar::Mode>(mode), var.at(1)};
    }
    return vars;
}

} // namespace

bool ServiceState::open(const QString &path, QString *error)
{
    auto db = std::make_unique<Database>();
    if (!db->open(path, error))
        return false;
    std::lock_guard lock(m_mutex);
    try {
        Database::Statement check(*db, "PRAGMA quick_check");
        if (!check.step() || check.text(0) != QLatin1String("ok")) {
            *error = QStringLiteral("文件已损坏（%1）").arg(check.text(0));
            return false;
        }
        Database::Statement version(*db, "PRAGMA user_version");
        version.step();
        const qint64 found = version.integer(0);
        Database::Statement tables(*db, "SELECT count(*) FROM sqlite_master");
        tables.step();
        if (found == 0 && tables.integer(0) == 0) {
            db->exec("BEGIN");
            for (const char *sql : schema)
                db->exec(sql);
            db->exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
            db->exec("COMMIT");
        } else if (found != schemaVersion) {
            *error = QStringLiteral("不是本服务的状态文件（或版本 %1 不受支持）").arg(found);
            return false;
        }
        m_db = std::move(db);
        load();
    } catch (const DatabaseError &failure) {
        *error = QString::fromUtf8(failure.what());
        m_db.reset();
        return false;
    }
    m_activityWriter = std::thread([this] { writeActivity(); });
    return true;
}

void ServiceState::load()
{
    Database &db = *m_db;
    db.exec("BEGIN IMMEDIATE");
    {
        Database::Statement meta(db, "SELECT name, value FROM meta");
        while (meta.step()) {
            const QString name = meta.text(0);
            const auto value = static_cast<quint64>(meta.integer(1));
            if (name == QLatin1String("changes"))
                m_changes = value;
            else if (name == QLatin1String("sessionsOpened"))
                m_sessionsOpened = value;
            else if (name == QLatin1String("logTotal"))
                m_logTotal = m_logStored = value;
        }
    }
    {
        // Accounts come from the accounts file; what belonged to one no longer there goes.
        // A session of an account whose password has changed since ends, as it would have
        // at a restart without a state file.
        Database::Statement rows(db, "SELECT key, line, username, secret, opened FROM sessions");
        while (rows.step()) {
            const Account *account =
                m_accounts.find(static_cast<int>(rows.integer(1)), rows.text(2));
            if (account && rows.blob(3) == secretKeyOf(*account))
                m_sessions[rows.blob(0)] = Session{account, quint64(rows.integer(4))};
            else
                m_dirty.sessions.insert(rows.blob(0));
        }
    }
    {
        Database::Statement rows(db, "SELECT line, username, vars, version, online, call_visitor "
                                     "FROM operators");
        std::vector<std::pair<qint64, QString>> gone;
        while (rows.step()) {
            const Account *account =
                m_accounts.find(static_cast<int>(rows.integer(0)), rows.text(1));
            if (!account) {
                gone.emplace_back(rows.integer(0), rows.text(1));
                continue;
            }
            OperatorState op;
            op.vars = varsFrom(rows.text(2));
            op.version = quint64(rows.integer(3));
            op.online = rows.integer(4) != 0;
            op.callVisitor = static_cast<int>(rows.integer(5));
            m_operators[account] = op;
            m_changes = std::max(m_changes, op.version);
        }
        for (const auto &[line, username] : gone)
            Database::Statement(db, "DELETE FROM operators WHERE line = ? AND username = ?")
                .bind(1, line)
                .bind(2, username)
                .run();
    }
    {
        Database::Statement rows(db, "SELECT line, next_visitor, next_seq FROM lines");
        while (rows.step()) {
            LineState &line = m_lines[static_cast<int>(rows.integer(0))];
            line.nextVisitor = static_cast<int>(rows.integer(1));
            line.nextSeq = quint64(rows.integer(2));
        }
    }
    {
        Database::Statement rows(db, "SELECT line, seq, kind, visitor, operator, text, time "
                                     "FROM entries ORDER BY line, seq");
        while (rows.step()) {
            LineState &line = m_lines[static_cast<int>(rows.integer(0))];
            Entry entry;
            entry.seq = quint64(rows.integer(1));
            entry.kind = static_cast<EntryKind>(std::clamp<qint64>(rows.integer(2), 0, 2));
            entry.visitor = static_cast<int>(rows.integer(3));
            entry.operatorName = rows.text(4);
            entry.text = rows.text(5);
            entry.time = rows.integer(6);
            line.entries.push_back(entry);
            line.storedSeq = entry.seq;
            line.nextSeq = std::max(line.nextSeq, entry.seq + 1);
        }
    }
    {
        Database::Statement rows(db, "SELECT line, visitor, state FROM calls");
        while (rows.step()) {
            m_lines[static_cast<int>(rows.integer(0))].calls[static_cast<int>(rows.integer(1))] =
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
            record.lastSeen =
                now - std::chrono::milliseconds(std::max<qint64>(0, wall - record.seenMs));
            record.tokensAt = now;
            m_visitors.push_back(record);
            const auto stored = std::prev(m_visitors.end());
            m_visitorKeys.emplace(record.key, stored);
            m_visitorNumbers.emplace(std::make_pair(record.line, record.number), stored);
        }
    }
    {
        Database::Statement rows(db, "SELECT function, line, username FROM log ORDER BY id");
        while (rows.step()) {
            m_log.append(QJsonObject{{QStringLiteral("function"), rows.text(0)},
                                     {QStringLiteral("line"), static_cast<int>(rows.integer(1))},
                                     {QStringLiteral("username"), rows.text(2)}});
        }
    }
    db.exec("COMMIT");
    flush();
}

void ServiceState::writeLine(int number)
{
    Database &db = *m_db;
    const auto found = m_lines.find(number);
    if (found == m_lines.end()) {
        for (const char *sql :
             {"DELETE FROM lines WHERE line = ?", "DELETE FROM entries WHERE line = ?",
              "DELETE FROM calls WHERE line = ?"})
            Database::Statement(db, sql).bind(1, number).run();
        return;
    }
    const LineState &line = found->second;
    Database::Statement(db, "INSERT OR REPLACE INTO lines(line, next_visitor, next_seq) "
                            "VALUES (?, ?, ?)")
        .bind(1, number)
        .bind(2, line.nextVisitor)
        .bind(3, qint64(line.nextSeq))
        .run();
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
    Database::Statement(db, "DELETE FROM entries WHERE line = ? AND seq < ?")
        .bind(1, number)
        .bind(2, qint64(first))
        .run();
}

void ServiceState::writeLog()
{
    Database &db = *m_db;
    const auto size = static_cast<quint64>(m_log.size());
    const quint64 added = std::min(m_logTotal - m_logStored, size);
    for (quint64 k = size - added; k < size; ++k) {
        const QJsonObject call = m_log.at(qsizetype(k)).toObject();
        Database::Statement(db, "INSERT OR REPLACE INTO log(id, function, line, username) "
                                "VALUES (?, ?, ?, ?)")
            .bind(1, qint64(m_logTotal - size + k + 1))
            .bind(2, call.value(QStringLiteral("function")).toString())
            .bind(3, call.value(QStringLiteral("line")).toInt())
            .bind(4, call.value(QStringLiteral("username")).toString())
            .run();
    }
    Database::Statement(db, "DELETE FROM log WHERE id <= ?")
        .bind(1, qint64(m_logTotal - size))
        .run();
}

void ServiceState::flush()
{
    if (!m_db || (!m_dirty.any() && m_logStored == m_logTotal))
        return;
    Database &db = *m_db;
    db.exec("BEGIN IMMEDIATE");
    try {
        if (m_dirty.everything) {
            for (const char *sql : {"DELETE FROM sessions", "DELETE FROM visitors",
                                    "DELETE FROM lines", "DELETE FROM entries", "DELETE FROM calls",
                                    "DELETE FROM operators", "DELETE FROM log"})
                db.exec(sql);
        }
        for (const QByteArray &key : m_dirty.sessions) {
            const auto found = m_sessions.find(key);
            if (found == m_sessions.end()) {
                Database::Statement(db, "DELETE FROM sessions WHERE key = ?").bind(1, key).run();
                continue;
            }
            Database::Statement(db, "INSERT OR REPLACE INTO sessions(key, line, username, "
                                    "secret, opened) VALUES (?, ?, ?, ?, ?)")
                .bind(1, key)
                .bind(2, found->second.account->line)
                .bind(3, found->second.account->username)
                .bind(4, secretKeyOf(*found->second.account))
                .bind(5, qint64(found->second.opened))
                .run();
        }
        for (const QByteArray &key : m_dirty.visitors) {
            const auto found = m_visitorKeys.find(key);
            if (found == m_visitorKeys.end()) {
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
        for (const int line : m_dirty.lines)
            writeLine(line);
        for (const auto &[number, visitor] : m_dirty.calls) {
            const CallState *state = nullptr;
            if (const auto line = m_lines.find(number); line != m_lines.end()) {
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
        for (const Account *account : m_dirty.operators) {
            const OperatorState *op = findOperator(*account);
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
        writeLog();
        for (const auto &[name, value] : {std::pair<const char *, quint64>{"changes", m_changes},
                                          {"sessionsOpened", m_sessionsOpened},
                                          {"logTotal", m_logTotal}}) {
            Database::Statement(db, "INSERT OR REPLACE INTO meta(name, value) VALUES (?, ?)")
                .bind(1, QString::fromLatin1(name))
                .bind(2, qint64(value))
                .run();
        }
        db.exec("COMMIT");
    } catch (const DatabaseError &) {
        // What is marked stays marked, for the next change to try again.
        try {
            db.exec("ROLLBACK");
        } catch (const DatabaseError &) {
        }
        throw;
    }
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
