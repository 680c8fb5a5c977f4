#pragma once

#include <QString>

// Answers whether another instance of the program already runs for this user.
class IInstanceGuard
{
public:
    virtual ~IInstanceGuard() = default;
    // The first caller becomes the running instance and stays so until its process ends.
    virtual bool anotherInstanceRunning() = 0;
};

// Holds an exclusive lock on a file in the user's runtime folder. The kernel drops the lock
// when the process ends, however it ends, so a crashed instance never blocks the next start.
class InstanceLock final : public IInstanceGuard
{
public:
    explicit InstanceLock(const QString &lockPath = defaultLockPath());
    ~InstanceLock() override;
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    bool anotherInstanceRunning() override;

    static QString defaultLockPath();

private:
    QString m_lockPath;
    int m_fd = -1;
};
