#pragma once

#include "platform/DesktopNotice.h"

// Keeps what is on screen; a test chooses the notice with activate().
class FakeDesktopNotice final : public IDesktopNotice
{
public:
    void show(const QString &newSummary, const QString &newBody) override
    {
        shown = true;
        summary = newSummary;
        body = newBody;
        ++shows;
    }
    void withdraw() override { shown = false; }
    void activate() { emit activated(); }

    bool shown = false;
    QString summary;
    QString body;
    int shows = 0;
};
