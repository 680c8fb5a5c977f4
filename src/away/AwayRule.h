#pragma once

#include "console/OperatorStatus.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// When the program takes the operator offline because nobody is at the desktop (no input for a
// while, the screen locked, the machine going to sleep), and when it puts them online again. It
// only decides: times come in as milliseconds of one monotonic clock, and what to do goes out as
// the answer of each step. Carried out, it calls the page exactly as the menu's 下线 and 上线 do.
class AwayRule final
{
public:
    enum class Reason { None, Idle, Lock, Sleep };
    enum class Command { None, GoOffline, GoOnline };
    // The operator's own menu entries.
    enum class Own { Up, Down, SignOff };

    // minutes of no input before idle counts; 0 turns every trigger off.
    explicit AwayRule(int minutes) : m_minutes(qMax(0, minutes)) {}

    bool enabled() const { return m_minutes > 0; }
    qint64 idleMs() const { return qint64(m_minutes) * 60 * 1000; }
    // How long the page may take to answer 下线 before the machine is let go to sleep.
    static constexpr qint64 sleepBoundMs = 3000;

    // The desktop's idle source: idle once it has had no input for idleMs (reported then, or
    // later), not idle at the first input after that.
    Command idleChanged(bool idle, qint64 nowMs);
    Command lockChanged(bool locked, qint64 nowMs);
    // PrepareForSleep: true before the machine sleeps, false after the resume.
    Command sleepChanged(bool sleeping, qint64 nowMs);
    // Each read of the operator's status as the tray shows it.
    Command statusSeen(OperatorStatus::Look look, qint64 nowMs);
    // The operator chose 上线, 下线 or 注销: what they chose stands.
    void ownCommand(Own own);
    // The page commands could not be carried out (the menu was not ready): nothing was asked.
    void commandNotSent(Command command);
    // Due at nextDueMs: an idle that began before the operator came online, or the sleep bound.
    Command due(qint64 nowMs);
    // When due() is next wanted after nowMs, if at all.
    std::optional<qint64> nextDueMs(qint64 nowMs) const;

    // Whether logind's sleep delay should be held now: while online, and from the sleep signal
    // until the page has answered 下线 or the bound has run out.
    bool wantsSleepDelay() const;

    // Why the program holds the operator offline; None when it does not (or not any more).
    Reason heldFor() const { return m_held; }
    // Shown on the tray and the console while the operator is held offline and the page says so;
    // empty otherwise.
    QString heldLine() const;
    // Once, when the page says online again after the program put the operator back.
    bool takeBackNotice();
    // The quiet notice of that return.
    static QString backLine();

private:
    bool away(qint64 nowMs) const;
    bool idleCounts(qint64 nowMs) const;
    Reason reasonNow(qint64 nowMs) const;
    Command settle(qint64 nowMs);

    int m_minutes;
    bool m_idle = false;
    qint64 m_idleReportedMs = 0;
    bool m_locked = false;
    bool m_sleeping = false;
    qint64 m_sleepAtMs = 0;
    bool m_sleepAnswerDue = false;
    OperatorStatus::Look m_look = OperatorStatus::Look::Unknown;
    // When the page last began to say online: an idle that began before counts from then.
    qint64 m_onlineSinceMs = 0;
    // What the page was last asked to do for the operator's absence, and why.
    Reason m_held = Reason::None;
    // 下线 was asked while the page said online; asked again only once it has said otherwise.
    bool m_downAsked = false;
    bool m_upAsked = false;
    bool m_away = false;
    // The operator chose for themselves while away: nothing more is asked until they are back.
    bool m_ownWhileAway = false;
    Reason m_upFor = Reason::None;
    bool m_backNotice = false;
};
