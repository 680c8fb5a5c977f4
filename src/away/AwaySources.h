#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The desktop's own word that nobody is at it. Each kind has its adapters under an OS-named
// folder; a desktop without a service of a kind simply has no source of it.

// No keyboard or mouse input for a while.
class IIdleSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IIdleSource() override = default;

    // Starts watching: idleChanged(true) once there has been no input for idleMs, and
    // idleChanged(false) at the first input after that. False when the service is not there.
    virtual bool watch(qint64 idleMs) = 0;
    // Which service it is, for the log.
    virtual QString serviceName() const = 0;

signals:
    void idleChanged(bool idle);
};

// The screen locked (or the screen saver on).
class ILockSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ILockSource() override = default;

    // Starts watching; lockedChanged tells the state as it is now, later or at once. False when
    // the service is not there.
    virtual bool watch() = 0;
    virtual QString serviceName() const = 0;

signals:
    void lockedChanged(bool locked);
};

// The machine going to sleep and waking.
class ISleepSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ISleepSource() override = default;

    virtual bool watch() = 0;
    // While held, the sleep waits for this program (for a short bound the system sets).
    virtual void holdDelay(bool held) = 0;
    virtual bool delayHeld() const = 0;
    virtual QString serviceName() const = 0;

signals:
    // True before the sleep, false after the resume.
    void sleepChanged(bool sleeping);
};
