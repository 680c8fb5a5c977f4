/*
 * Keeps one token bucket per source key in a hash map guarded by a mutex. take turns the address
 * into a key with sourceOf, makes room when a new key would pass maxSources, refills that key's
 * bucket for the time since its last use, and then spends one token.
 */
#include "SourceBuckets.h"

#include <arpa/inet.h>

#include <algorithm>

SourceBuckets::SourceBuckets(double burst, double perSecond, std::size_t maxSources)
    : m_burst(burst), m_perSecond(perSecond), m_maxSources(maxSources)
{}

std::string SourceBuckets::sourceOf(const std::string &address)
{
    // Text without ':', or text that inet_pton does not accept as IPv6, is returned unchanged, so
    // IPv4 text is its own key. IPv6 keys are raw bytes, not text.
    unsigned char bytes[16] = {};
    if (address.find(':') == std::string::npos ||
        ::inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An address whose first 12 bytes equal `mapped` is keyed by its last 4 bytes. Any other
    // address is keyed by its first 8 bytes, so every address sharing those 64 bits shares one
    // bucket.
    if (std::equal(mapped, mapped + 12, bytes))
        return std::string(reinterpret_cast<const char *>(bytes + 12), 4);
    return std::string(reinterpret_cast<const char *>(bytes), 8);
}

double SourceBuckets::refilled(const Bucket &bucket, Clock::time_point now) const
{
    // For example, 2 tokens, 1.5 s elapsed and 1 per second give 3.5. With a burst of 3 the result
    // is capped at 3.
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    return std::min(m_burst, bucket.tokens + elapsed * m_perSecond);
}

bool SourceBuckets::take(const std::string &address)
{
    const std::string source = sourceOf(address);
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_mutex);
    // Pruning runs only when a new key would pass the cap. A bucket that has refilled fully is
    // dropped, because a new one would start the same. If every bucket is still short, all are
    // cleared.
    if (m_buckets.size() >= m_maxSources && !m_buckets.count(source)) {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if (refilled(it->second, now) >= m_burst)
                it = m_buckets.erase(it);
            else
                ++it;
        }
        if (m_buckets.size() >= m_maxSources)
            m_buckets.clear();
    }
    auto [it, added] = m_buckets.try_emplace(source, Bucket{m_burst, now});
    Bucket &bucket = it->second;
    bucket.tokens = refilled(bucket, now);
    bucket.last = now;
    // last has already moved to now and tokens holds the refilled amount, so a refused event loses
    // no credit.
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}
