#pragma once

#include "away/AwayRule.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

class IIdleSource;
class ILockSource;
class ISleepSource;

// Runs AwayRule on the desktop's sources and the operator's status as it is read: says when to
// call the page and what to show. Several lock sources may tell; the screen counts as locked
// while any says so.
class AwayWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AwayWatch)

public:
    // clock: milliseconds of a monotonic clock.
    AwayWatch(int minutes, std::function<qint64()> clock, QObject *parent = nullptr);

    // Each takes the source (as its child) and starts it; a source whose service is not there
    // is dropped, and false returned.
    bool addIdle(IIdleSource *source);
    bool addLock(ILockSource *source);
    bool addSleep(ISleepSource *source);
    const QStringList &servicesUsed() const { return m_services; }

    void statusSeen(OperatorStatus::Look look);
    void ownCommand(AwayRule::Own own);
    // Answers commandDue synchronously when the command could not be carried out.
    void commandNotSent(AwayRule::Command command);

    const AwayRule &rule() const { return m_rule; }

signals:
    // Call the page's 下线 or 上线 now.
    void commandDue(AwayRule::Command command);
    // The line to show while the program holds the operator offline; empty when it does not.
    void heldLineChanged(const QString &line);
    // The page says online again after the program put the operator back.
    void cameBack();

private:
    void apply(AwayRule::Command command);

    AwayRule m_rule;
    std::function<qint64()> m_clock;
    QHash<ILockSource *, bool> m_locks;
    QList<ISleepSource *> m_sleeps;
    QStringList m_services;
    QString m_heldLine;
    QTimer m_due;
};
