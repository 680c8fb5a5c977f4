#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The server's workers: each takes one request at a time, never a queue behind busy ones. A
// share of them is kept for requests that carry a valid operator session, so that however many
// other clients hold workers (slow bodies, answers left unread), a signed-in console still has
// its answers.
class ConnectionPool final
{
public:
    ConnectionPool(int workers, int reserved);
    ~ConnectionPool();
    Q_DISABLE_COPY_MOVE(ConnectionPool)

    // Hands the job to a free worker; false, and the job untouched, when none is free for it
    // (or the pool stops).
    bool tryRun(std::function<void()> &job, bool priority);
    // Runs what was handed over, then ends the workers.
    void shutdown();

private:
    void work();

    const int m_workers;
    const int m_reserved;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_taken = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
