#pragma once

#include "platform/Resolver.h"

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <functional>

// Gives the same addresses for every name. Callers use it from a worker thread: whileResolving
// runs there and may block to hold a lookup open; the records are guarded.
class FakeResolver final : public IResolver
{
public:
    QList<QByteArray> resolveIPv4(const QString &name) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_names.append(name);
            m_threads.append(QThread::currentThread());
        }
        if (onCall)
            onCall(QStringLiteral("resolve ") + name);
        if (whileResolving)
            whileResolving(name);
        return addresses;
    }

    // Four bytes in network order from dotted text such as "192.0.2.1".
    static QByteArray address(const QString &dotted)
    {
        QByteArray bytes;
        for (const QString &part : dotted.split(QLatin1Char('.')))
            bytes.append(char(part.toUInt()));
        return bytes;
    }

    QStringList names() const
    {
        QMutexLocker lock(&m_mutex);
        return m_names;
    }

    QList<QThread *> threads() const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

    QList<QByteArray> addresses;
    std::function<void(const QString &)> onCall;
    std::function<void(const QString &)> whileResolving;

private:
    mutable QMutex m_mutex;
    QStringList m_names;
    QList<QThread *> m_threads;
};
