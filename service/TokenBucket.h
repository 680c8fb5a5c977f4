/*
 * Keeps a fractional token count that starts full at burst. Each take() first adds the time since
 * the last call times perSecond, capped at burst, then spends one whole token if one is there. The
 * mutex serialises take() across threads.
 */
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <mutex>

// A rate limit: up to `burst` events at once, refilled at `perSecond`.
class TokenBucket final
{
public:
    TokenBucket(double burst, double perSecond)
        : m_burst(burst), m_perSecond(perSecond), m_tokens(burst), m_last(Clock::now())
    {}
    Q_DISABLE_COPY_MOVE(TokenBucket)

    bool take()
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
        // With burst 5 and perSecond 2, 0.4 tokens plus 0.3 s gives 1.0, so take() succeeds and
        // leaves 0.
        m_tokens = std::min(m_burst, m_tokens + elapsed * m_perSecond);
        if (m_tokens < 1.0)
            return false;
        m_tokens -= 1.0;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    const double m_burst;
    const double m_perSecond;
    std::mutex m_mutex;
    double m_tokens;
    Clock::time_point m_last;
};
