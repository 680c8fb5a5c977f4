/*
 * Runs jobs on a fixed set of worker threads started at construction. tryRun queues a job only
 * while the count of queued plus running jobs stays under the limit for its priority. Each worker
 * decrements that count after its job returns.
 */
#include "ConnectionPool.h"

ConnectionPool::ConnectionPool(int workers, int reserved) : m_workers(workers), m_reserved(reserved)
{
    m_threads.reserve(static_cast<size_t>(workers));
    for (int k = 0; k < workers; ++k)
        m_threads.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool()
{
    shutdown();
}

bool ConnectionPool::tryRun(std::function<void()> &job, bool priority)
{
    std::lock_guard lock(m_mutex);
    // A job counts from the moment it is queued, so that queued jobs never outnumber the
    // workers that will take them.
    const int limit = priority ? m_workers : m_workers - m_reserved;
    // Example: with 8 workers and 2 reserved, ordinary jobs are refused once 6 are taken, while
    // priority jobs may take all 8.
    if (m_stopping || m_taken >= limit)
        return false;
    ++m_taken;
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
}

void ConnectionPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void ConnectionPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The queue can only be empty here when stopping, so the workers finish every queued
            // job before they return.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        std::lock_guard lock(m_mutex);
        --m_taken;
    }
}
