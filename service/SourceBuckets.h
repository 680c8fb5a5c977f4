#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// A rate limit per source address: up to `burst` events at once from one address, refilled at
// `perSecond`, so that one busy source does not use up what every other one gets. An IPv6
// address counts by its first 64 bits, which one machine usually holds whole. Buckets that
// have refilled are forgotten; should more sources than maxSources be under way at once, all
// start afresh (a flood from that many addresses is beyond what a limit per address can hold).
class SourceBuckets final
{
public:
    SourceBuckets(double burst, double perSecond, std::size_t maxSources = 16384);
    Q_DISABLE_COPY_MOVE(SourceBuckets)

    // Takes one event for that address (as the HTTP library gives it); false beyond its rate.
    bool take(const std::string &address);

    static std::string sourceOf(const std::string &address);

private:
    using Clock = std::chrono::steady_clock;
    struct Bucket
    {
        double tokens;
        Clock::time_point last;
    };

    double refilled(const Bucket &bucket, Clock::time_point now) const;

    const double m_burst;
    const double m_perSecond;
    const std::size_t m_maxSources;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};
