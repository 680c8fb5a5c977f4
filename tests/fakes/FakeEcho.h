/*
 * A scripted echo for tests: send records each request and its calling thread under the mutex,
 * takes the next queued status or else status, and reports the call as text to onCall. It then
 * runs whileSending and returns the chosen answer. requests() and threads() return copies taken
 * under the same mutex.
 */
#pragma once

#include "platform/Echo.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QtEndian>
#include <functional>

// Answers each echo from a queue of statuses, then with status. Callers use it from a worker
// thread: whileSending runs there and may block; the records are guarded.
class FakeEcho final : public IEcho
{
public:
    qint32 send(const EchoRequest &request) override
    {
        qint32 answer = status;
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
            m_threads.append(QThread::currentThread());
            if (!statuses.isEmpty())
                answer = statuses.takeFirst();
        }
        if (onCall) {
            const quint32 address = qFromBigEndian(request.address);
            onCall(QStringLiteral("echo %1.%2.%3.%4:%5")
                       .arg(address >> 24)
                       .arg(address >> 16 & 0xff)
                       .arg(address >> 8 & 0xff)
                       .arg(address & 0xff)
                       .arg(request.servicePort));
        }
        // Runs after the lock is released, so a hook that blocks does not hold up requests() or
        // threads().
        if (whileSending)
            whileSending(request);
        return answer;
    }

    QList<EchoRequest> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

    QList<QThread *> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

    qint32 status = 0;
    QList<qint32> statuses;
    std::function<void(const QString &)> onCall;
    std::function<void(const EchoRequest &)> whileSending;

private:
    mutable QMutex m_mutex;
    QList<EchoRequest> m_requests;
    QList<QThread *> m_threads;
};
