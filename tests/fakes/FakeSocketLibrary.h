#pragma once

#include "platform/SocketLibrary.h"

#include <QList>
#include <QString>
#include <functional>

// Answers each start and stop from a queue of results (0 once the queue is empty).
class FakeSocketLibrary final : public ISocketLibrary
{
public:
    int startup() override
    {
        ++startups;
        if (onCall)
            onCall(QStringLiteral("startup"));
        return startupResults.isEmpty() ? 0 : startupResults.takeFirst();
    }

    int cleanup() override
    {
        ++cleanups;
        if (onCall)
            onCall(QStringLiteral("cleanup"));
        return cleanupResults.isEmpty() ? 0 : cleanupResults.takeFirst();
    }

    QList<int> startupResults;
    QList<int> cleanupResults;
    int startups = 0;
    int cleanups = 0;
    std::function<void(const QString &)> onCall;
};
