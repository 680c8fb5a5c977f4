#pragma once

#include <QString>

#include <functional>

class QSocketNotifier;

// Answers whether another instance of the program already runs for this user.
class IInstanceGuard
{
public:
    virtual ~IInstanceGuard() = default;
    // The first caller becomes the running instance and stays so until its process ends.
    // True only when another instance of this user holds the place.
    virtual bool anotherInstanceRunning() = 0;
    // After anotherInstanceRunning() gave false: empty when this process is now the running
    // instance, otherwise why that could not be settled, in words for the operator.
    virtual QString failure() const { return {}; }
    // After anotherInstanceRunning() gave true: asks the running instance to bring its window
    // to the operator. False when it could not be reached.
    virtual bool askRunningToShow() { return false; }
    // After anotherInstanceRunning() gave false: `show` runs, in this thread's event loop, for
    // each later start that asks.
    virtual void onShowAsked(std::function<void()> show) { Q_UNUSED(show); }
};

// Holds an exclusive lock on a file in a folder that belongs to the user alone. The kernel
// drops the lock when the process ends, however it ends, so a crashed instance never blocks
// the next start. The folder and the file are checked after opening, as the kernel reports
// them: the folder must be owned by this user with mode 0700 (it is made so when missing) and
// the file must be a regular file of this user, so no other user can hold, plant or swap the
// lock. Anything else is a failure, never another instance.
class InstanceLock final : public IInstanceGuard
{
public:
    explicit InstanceLock(const QString &lockPath = defaultLockPath());
    ~InstanceLock() override;
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    bool anotherInstanceRunning() override;
    QString failure() const override { return m_failure; }
    // Through a socket beside the lock file, in the same private folder, so that only this
    // user's starts can ask.
    bool askRunningToShow() override;
    void onShowAsked(std::function<void()> show) override;

    // "quorvane-<user id>/quorvane.lock" in the user's runtime folder when that is the user's
    // own (owned, mode 0700), otherwise in the temporary folder shared by all users.
    static QString defaultLockPath();

private:
    void onAskerWaiting();

    QString m_lockPath;
    int m_fd = -1;
    QString m_failure;
    int m_listenFd = -1;
    QSocketNotifier *m_listening = nullptr;
    std::function<void()> m_show;
};
