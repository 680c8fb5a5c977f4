/*
 * Feeds desktop idle, lock and sleep events and the operator's seen status into an AwayRule, and
 * turns each answer into signals: a command to send, a changed held line, or a return notice.
 * Every entry point except commandNotSent ends in apply. Besides emitting, apply brings the sleep
 * sources' delay holds into line with the rule and rearms one single-shot timer for the rule's
 * next deadline; that timer's timeout feeds due() back in. The watch owns the sources as children,
 * and it keeps each lock source's last report so the rule sees one combined flag.
 */
#include "away/AwayWatch.h"

#include "away/AwaySources.h"

AwayWatch::AwayWatch(int minutes, std::function<qint64()> clock, QObject *parent)
    : QObject(parent), m_rule(minutes), m_clock(std::move(clock))
{
    m_due.setSingleShot(true);
    // The sleep bound is a few seconds; a coarse timer may be late by some of them.
    m_due.setTimerType(Qt::PreciseTimer);
    // The timer only ever carries the rule's next deadline; when it fires, the current clock goes
    // to due(), and apply then rearms or stops the timer.
    connect(&m_due, &QTimer::timeout, this, [this] { apply(m_rule.due(m_clock())); });
}

bool AwayWatch::addIdle(IIdleSource *source)
{
    // The connection is made before watch, so a change a source reports from inside watch still
    // reaches the rule; ScreenSaverIdle and XSyncIdle can both do that.
    source->setParent(this);
    connect(source, &IIdleSource::idleChanged, this,
            [this](bool idle) { apply(m_rule.idleChanged(idle, m_clock())); });
    // Deleting the source also drops the connection made above.
    if (!m_rule.enabled() || !source->watch(m_rule.idleMs())) {
        delete source;
        return false;
    }
    m_services.append(source->serviceName());
    return true;
}

bool AwayWatch::addLock(ILockSource *source)
{
    source->setParent(this);
    connect(source, &ILockSource::lockedChanged, this, [this, source](bool locked) {
        // Each lock source's last report is kept, and the reports are ORed together. For example,
        // if LogindLock says true and ScreenSaverLock says false, the rule sees locked until both
        // say false.
        m_locks[source] = locked;
        bool any = false;
        for (const bool each : std::as_const(m_locks))
            any = any || each;
        apply(m_rule.lockChanged(any, m_clock()));
    });
    if (!m_rule.enabled() || !source->watch()) {
        // The lambda may already have stored an entry if the source reported during watch;
        // removing it keeps the hash to live sources only.
        m_locks.remove(source);
        delete source;
        return false;
    }
    m_services.append(source->serviceName());
    return true;
}

bool AwayWatch::addSleep(ISleepSource *source)
{
    source->setParent(this);
    connect(source, &ISleepSource::sleepChanged, this,
            [this](bool sleeping) { apply(m_rule.sleepChanged(sleeping, m_clock())); });
    if (!m_rule.enabled() || !source->watch()) {
        delete source;
        return false;
    }
    m_sleeps.append(source);
    m_services.append(source->serviceName());
    // A new sleep source gets the rule's current wantsSleepDelay at once, rather than at the next
    // event.
    apply(AwayRule::Command::None);
    return true;
}

void AwayWatch::statusSeen(OperatorStatus::Look look)
{
    apply(m_rule.statusSeen(look, m_clock()));
}

void AwayWatch::ownCommand(AwayRule::Own own)
{
    m_rule.ownCommand(own);
    apply(AwayRule::Command::None);
}

void AwayWatch::commandNotSent(AwayRule::Command command)
{
    // There is no apply here: this runs inside apply's emit of commandDue, so the rest of that
    // apply already reads the updated rule.
    m_rule.commandNotSent(command);
}

void AwayWatch::apply(AwayRule::Command command)
{
    if (command != AwayRule::Command::None)
        emit commandDue(command);
    const QString line = m_rule.heldLine();
    if (line != m_heldLine) {
        m_heldLine = line;
        emit heldLineChanged(line);
    }
    // After the held line went, so that the return's word is what stays.
    if (m_rule.takeBackNotice())
        emit cameBack();
    // holdDelay is called only where a source's hold differs from the rule's wish, so each source
    // sees a call only on a change.
    const bool hold = m_rule.wantsSleepDelay();
    for (ISleepSource *sleep : std::as_const(m_sleeps)) {
        if (sleep->delayHeld() != hold)
            sleep->holdDelay(hold);
    }
    const qint64 now = m_clock();
    // The wait is clamped to 0..24 h. A deadline already past (next = now - 500) gives 0, so the
    // timer fires on the next event-loop turn. A deadline further away than 24 h fires early, and
    // due() then lets apply rearm the timer.
    if (const auto next = m_rule.nextDueMs(now))
        m_due.start(int(qBound(qint64(0), *next - now, qint64(24) * 3600 * 1000)));
    else
        m_due.stop();
}
