#include "ServiceState.h"

#include "AccountStore.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <iterator>

namespace {

// Bounds that keep a long demo or a noisy visitor from growing the process without end.
constexpr size_t maxEntriesPerLine = 500;
constexpr size_t maxLogEntries = 1000;

const QString online = QStringLiteral("在线");
const QString offline = QStringLiteral("离线");

enum VarIndex { S = 0, M = 1, I = 2 };

bool isNumber(const PageVar &var, double number)
{
    return var.mode == PageVar::Mode::Value && var.value.isDouble() &&
           var.value.toDouble() == number;
}

} // namespace

ServiceState::ServiceState(const AccountStore &accounts, std::chrono::milliseconds visitorIdle)
    : m_accounts(accounts), m_visitorIdle(visitorIdle)
{}

QByteArray ServiceState::newToken()
{
    // 256 bits from the system's cryptographic source.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes.toHex();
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
    return m_lines[line];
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
    entry.time = QDateTime::currentMSecsSinceEpoch();
    state.entries.push_back(entry);
    while (state.entries.size() > maxEntriesPerLine)
        state.entries.pop_front();
}

QByteArray ServiceState::openSession(const Account &account)
{
    std::lock_guard lock(m_mutex);
    auto oldest = m_sessions.end();
    size_t held = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second.account != &account)
            continue;
        ++held;
        if (oldest == m_sessions.end() || it->second.opened < oldest->second.opened)
            oldest = it;
    }
    if (held >= maxSessionsPerAccount)
        m_sessions.erase(oldest);
    QByteArray token = newToken();
    m_sessions[token] = Session{&account, ++m_sessionsOpened};
    OperatorState &op = operatorOf(account);
    op.online = true;
    setVar(op, I, PageVar::of(online));
    return token;
}

const Account *ServiceState::sessionAccount(const QByteArray &token) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(token);
    return found == m_sessions.end() ? nullptr : found->second.account;
}

int ServiceState::endSessions(std::optional<int> line, std::optional<QString> username)
{
    std::lock_guard lock(m_mutex);
    int ended = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const Account *account = it->second.account;
        if ((!line || account->line == *line) && (!username || account->username == *username)) {
            it = m_sessions.erase(it);
            ++ended;
        } else {
            ++it;
        }
    }
    return ended;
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
    std::lock_guard lock(m_mutex);
    m_log.append(QJsonObject{{QStringLiteral("function"), function},
                             {QStringLiteral("line"), account.line},
                             {QStringLiteral("username"), account.username}});
    while (static_cast<size_t>(m_log.size()) > maxLogEntries)
        m_log.removeFirst();

    OperatorState &op = operatorOf(account);
    if (function == QLatin1String("upQuorvane")) {
        op.online = true;
        setVar(op, I, PageVar::of(online));
    } else {
        op.online = false;
        setVar(op, I, PageVar::of(offline));
    }
    if (!endingToken.isEmpty())
        m_sessions.erase(endingToken);
}

void ServiceState::endCall(int line, int visitor, const Account *except)
{
    // The other operators who were ringing for the same visitor stop ringing.
    for (auto &[account, op] : m_operators) {
        if (account == except || account->line != line || op.callVisitor != visitor)
            continue;
        op.callVisitor = 0;
        if (isNumber(op.vars[S], 2))
            setVar(op, S, PageVar::of(0));
    }
}

ServiceState::Outcome ServiceState::answer(const Account &account)
{
    std::lock_guard lock(m_mutex);
    OperatorState &op = operatorOf(account);
    if (!isNumber(op.vars[S], 2))
        return Outcome::Conflict;
    setVar(op, S, PageVar::of(3));
    if (op.callVisitor > 0) {
        LineState &line = lineOf(account.line);
        auto call = line.calls.find(op.callVisitor);
        if (call != line.calls.end() && call->second == CallState::Ringing) {
            call->second = CallState::Connected;
            addEntry(account.line, EntryKind::Notice, op.callVisitor, account.username,
                     QStringLiteral("%1 已接听访客 %2 的呼叫")
                         .arg(account.username)
                         .arg(op.callVisitor));
            endCall(account.line, op.callVisitor, &account);
        }
    }
    return Outcome::Done;
}

ServiceState::Outcome ServiceState::clearAlert(const Account &account)
{
    std::lock_guard lock(m_mutex);
    OperatorState &op = operatorOf(account);
    setVar(op, S, PageVar::of(0));
    const int visitor = op.callVisitor;
    op.callVisitor = 0;
    if (visitor > 0) {
        LineState &line = lineOf(account.line);
        auto call = line.calls.find(visitor);
        if (call != line.calls.end() && call->second == CallState::Connected) {
            call->second = CallState::Ended;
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
                call->second = CallState::Missed;
                addEntry(account.line, EntryKind::Notice, visitor, account.username,
                         QStringLiteral("访客 %1 的呼叫未接听").arg(visitor));
            }
        }
    }
    return Outcome::Done;
}

ServiceState::Outcome ServiceState::reply(const Account &account, int visitor, const QString &text)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_visitorNumbers.find({account.line, visitor});
    if (found == m_visitorNumbers.end() || !isLive(*found->second, Clock::now()))
        return Outcome::NotFound;
    addEntry(account.line, EntryKind::Operator, visitor, account.username, text);
    return Outcome::Done;
}

bool ServiceState::isLive(const VisitorRecord &record, Clock::time_point now) const
{
    return now - record.lastSeen < m_visitorIdle;
}

void ServiceState::dropVisitor(VisitorList::iterator record)
{
    auto line = m_lines.find(record->line);
    if (line != m_lines.end())
        line->second.calls.erase(record->number);
    m_visitorTokens.erase(record->token);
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
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    dropIdleVisitors(now);
    if (m_visitors.size() >= maxVisitors)
        return {};
    QByteArray token = newToken();
    *number = lineOf(line).nextVisitor++;
    m_visitors.push_back(VisitorRecord{token, line, *number, now});
    const auto record = std::prev(m_visitors.end());
    m_visitorTokens.emplace(token, record);
    m_visitorNumbers.emplace(std::make_pair(line, *number), record);
    return token;
}

std::optional<ServiceState::Visitor> ServiceState::visitor(const QByteArray &token)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    const auto found = m_visitorTokens.find(token);
    if (found == m_visitorTokens.end())
        return std::nullopt;
    const VisitorList::iterator record = found->second;
    if (!isLive(*record, now)) {
        dropVisitor(record);
        return std::nullopt;
    }
    record->lastSeen = now;
    m_visitors.splice(m_visitors.end(), m_visitors, record);
    return Visitor{record->line, record->number};
}

void ServiceState::visitorMessage(const Visitor &visitor, const QString &text)
{
    std::lock_guard lock(m_mutex);
    addEntry(visitor.line, EntryKind::Visitor, visitor.number, QString(), text);
    for (const Account *account : m_accounts.accountsOf(visitor.line)) {
        OperatorState &op = operatorOf(*account);
        op.vars[S] = PageVar::of(1);
        op.vars[M] = PageVar::of(text);
        op.version = ++m_changes;
    }
}

ServiceState::Outcome ServiceState::visitorCall(const Visitor &visitor)
{
    std::lock_guard lock(m_mutex);
    LineState &line = lineOf(visitor.line);
    CallState &call = line.calls[visitor.number];
    if (call == CallState::Ringing || call == CallState::Connected)
        return Outcome::Conflict;
    call = CallState::Ringing;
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
    std::lock_guard lock(m_mutex);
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
        for (const auto &[token, session] : m_sessions) {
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
    m_sessions.clear();
    m_visitors.clear();
    m_visitorTokens.clear();
    m_visitorNumbers.clear();
    m_lines.clear();
    m_operators.clear();
    m_log = QJsonArray();
}
