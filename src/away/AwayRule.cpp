#include "away/AwayRule.h"

using Look = OperatorStatus::Look;

AwayRule::Command AwayRule::idleChanged(bool idle, qint64 nowMs)
{
    if (idle && !m_idle)
        m_idleReportedMs = nowMs;
    m_idle = idle;
    return settle(nowMs);
}

AwayRule::Command AwayRule::lockChanged(bool locked, qint64 nowMs)
{
    m_locked = locked;
    return settle(nowMs);
}

AwayRule::Command AwayRule::sleepChanged(bool sleeping, qint64 nowMs)
{
    if (sleeping == m_sleeping)
        return Command::None;
    m_sleeping = sleeping;
    m_sleepAtMs = nowMs;
    m_sleepAnswerDue = false;
    const Command command = settle(nowMs);
    // Nothing asked of the page: the machine may sleep at once.
    m_sleepAnswerDue = sleeping && command == Command::GoOffline;
    return command;
}

AwayRule::Command AwayRule::statusSeen(Look look, qint64 nowMs)
{
    const Look before = m_look;
    m_look = look;
    if (look == Look::Online && before != Look::Online) {
        // Coming online is the operator's doing (or the program's on their return): an idle
        // desktop counts from here, not from its last input.
        m_onlineSinceMs = nowMs;
        if (m_upAsked)
            m_backNotice = true;
        m_upAsked = false;
    }
    if (look != Look::Online) {
        m_downAsked = false;
        // The page has answered 下线 (or cannot any more): the sleep need not wait.
        m_sleepAnswerDue = false;
    }
    if (look == Look::Unknown) {
        // The login page: the session the program took offline is over, and a new one is the
        // operator's own.
        m_held = Reason::None;
        m_upAsked = false;
    }
    return settle(nowMs);
}

void AwayRule::ownCommand(Own own)
{
    Q_UNUSED(own);
    // Whatever the operator chose, the program no longer speaks for them.
    m_held = Reason::None;
    m_upAsked = false;
    m_backNotice = false;
    m_ownWhileAway = m_away;
}

void AwayRule::commandNotSent(Command command)
{
    if (command == Command::GoOffline) {
        m_held = Reason::None;
        m_sleepAnswerDue = false;
    } else if (command == Command::GoOnline) {
        // Held still: the next read of the console page asks again.
        m_held = m_upFor;
        m_upAsked = false;
    }
}

AwayRule::Command AwayRule::due(qint64 nowMs)
{
    if (m_sleepAnswerDue && nowMs >= m_sleepAtMs + sleepBoundMs)
        m_sleepAnswerDue = false;
    return settle(nowMs);
}

std::optional<qint64> AwayRule::nextDueMs(qint64 nowMs) const
{
    std::optional<qint64> next;
    if (!enabled())
        return next;
    if (m_sleepAnswerDue)
        next = m_sleepAtMs + sleepBoundMs;
    // Only while the idle has yet to count: once it does, nothing more is due for it.
    const qint64 counts = qMax(m_idleReportedMs, m_onlineSinceMs + idleMs());
    if (m_idle && counts > nowMs && (!next || counts < *next))
        next = counts;
    return next;
}

bool AwayRule::wantsSleepDelay() const
{
    if (!enabled())
        return false;
    return m_sleeping ? m_sleepAnswerDue : m_look == Look::Online;
}

bool AwayRule::idleCounts(qint64 nowMs) const
{
    return m_idle && nowMs >= qMax(m_idleReportedMs, m_onlineSinceMs + idleMs());
}

AwayRule::Reason AwayRule::reasonNow(qint64 nowMs) const
{
    if (m_sleeping)
        return Reason::Sleep;
    if (m_locked)
        return Reason::Lock;
    if (idleCounts(nowMs))
        return Reason::Idle;
    return Reason::None;
}

AwayRule::Command AwayRule::settle(qint64 nowMs)
{
    if (!enabled())
        return Command::None;
    const Reason reason = reasonNow(nowMs);
    m_away = reason != Reason::None;
    if (m_away && m_ownWhileAway)
        return Command::None;
    m_ownWhileAway = false;
    if (m_away) {
        if (m_held != Reason::None)
            m_held = reason;
        // Once per spell of online: a page that ignores the call is not called again and
        // again, only when it has said something else and then online once more.
        if (m_look == Look::Online && !m_downAsked) {
            m_downAsked = true;
            m_held = reason;
            m_upAsked = false;
            return Command::GoOffline;
        }
        return Command::None;
    }

    // Back.
    m_downAsked = false;
    if (m_held == Reason::None)
        return Command::None;
    switch (m_look) {
    case Look::Offline:
        m_upFor = m_held;
        m_held = Reason::None;
        m_upAsked = true;
        return Command::GoOnline;
    case Look::Online:
        // The page never took the call, or went online by itself: nothing to undo.
        m_held = Reason::None;
        return Command::None;
    case Look::NoService:
    case Look::Unknown:
        // Asked once the console page says offline again.
        return Command::None;
    }
    return Command::None;
}

QString AwayRule::heldLine() const
{
    if (m_look != Look::Offline)
        return QString();
    // Until the page says online again, what was said stays true.
    switch (m_upAsked ? m_upFor : m_held) {
    case Reason::None:
        return QString();
    case Reason::Idle:
        return QStringLiteral("离开 %1 分钟，已自动下线").arg(m_minutes);
    case Reason::Lock:
        return QStringLiteral("屏幕已锁定，已自动下线");
    case Reason::Sleep:
        return QStringLiteral("电脑休眠，已自动下线");
    }
    return QString();
}

bool AwayRule::takeBackNotice()
{
    const bool notice = m_backNotice;
    m_backNotice = false;
    return notice;
}

QString AwayRule::backLine()
{
    return QStringLiteral("欢迎回来，已自动上线");
}
