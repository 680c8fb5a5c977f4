#pragma once

#include <QString>
#include <QtGlobal>

// When the console page could not be loaded (service down, network gone), it is tried again
// after a pause that grows: 2 s, doubling, at most a minute. A load that succeeds starts the
// count afresh.
class LoadRetry final
{
public:
    // A try of the console page not ended by then failed. On loopback the page is there in
    // well under a second and over a poor line in a few; Chromium itself would wait minutes
    // for a service that took the connection and said nothing.
    static constexpr qint64 firstLoadBoundMs = 15000;

    // The pause before the next try, counting this failure.
    qint64 failed();
    void succeeded() { m_failures = 0; }
    int failures() const { return m_failures; }

    // The page shown while the console waits to try again: plain, the project's own, with
    // the time of the next try as the clock shows it. Nothing in it comes from outside.
    static QString waitingPage(const QString &nextTry, qint64 pauseMs);

private:
    int m_failures = 0;
};
