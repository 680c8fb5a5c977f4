#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The server's workers: one per connection, never a queue behind busy ones. A connection that
// finds every worker taken is handed to the refusal function right away, on the accepting
// thread, instead of waiting behind slow clients.
class ConnectionPool final : public httplib::TaskQueue
{
public:
    using Refusal = std::function<void(std::function<void()>)>;

    ConnectionPool(int workers, Refusal refuse);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();

    const Refusal m_refuse;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_workers = 0;
    int m_taken = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
