#include "console/ReadPhase.h"

#include <algorithm>
#include <cmath>
#include <vector>

void ReadPhase::pollSent(qint64 atMs)
{
    // A burst (the page's other requests, a reply sent) says nothing about the poll's rate
    // and would crowd the polls out of what is kept.
    if (m_count > 0 && atMs - m_sent[(m_count - 1) % kept] < 50)
        return;
    m_sent[m_count % kept] = atMs;
    ++m_count;
}

void ReadPhase::answersTook(qint64 ms)
{
    m_answerMs = std::clamp<qint64>(ms, 0, longestAnswerMs);
}

void ReadPhase::reset()
{
    m_count = 0;
}

qint64 ReadPhase::followedPeriod(qint64 nowMs) const
{
    const int n = std::min(m_count, kept);
    if (n < 4)
        return 0;
    std::vector<qint64> times;
    for (int k = m_count - n; k < m_count; ++k)
        times.push_back(m_sent[k % kept]);
    std::vector<qint64> gaps;
    for (size_t k = 1; k < times.size(); ++k)
        gaps.push_back(times[k] - times[k - 1]);
    std::vector<qint64> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const qint64 period = sorted[sorted.size() / 2];
    if (period < 100)
        return 0;
    // A page that stopped polling gets the plain second.
    if (nowMs - times.back() > std::max<qint64>(3 * period, 3 * secondMs))
        return 0;
    // Steady: nearly every gap within 15 % of the period.
    const auto steady = std::count_if(gaps.begin(), gaps.end(), [period](qint64 g) {
        return std::abs(g - period) * 100 <= 15 * period;
    });
    if (steady * 4 < qint64(gaps.size()) * 3)
        return 0;
    // Whole polls to a second (2, 4 a second) or whole seconds to a poll (every 2 s): the
    // reads can meet the polls again and again; any other rate drifts across the second.
    if (period <= secondMs) {
        const qint64 perSecond = std::llround(double(secondMs) / double(period));
        if (std::abs(perSecond * period - secondMs) * 100 > 10 * secondMs)
            return 0;
    } else {
        const qint64 seconds = std::llround(double(period) / double(secondMs));
        if (std::abs(seconds * secondMs - period) * 100 > 10 * period)
            return 0;
    }
    return period;
}

qint64 ReadPhase::nextReadIn(qint64 nowMs) const
{
    const qint64 period = followedPeriod(nowMs);
    if (period == 0)
        return secondMs;
    // Candidates: the latest poll's answer, and every step from it; the one nearest to a
    // second from now is taken.
    const qint64 step = std::min(period, secondMs);
    const qint64 base = m_sent[(m_count - 1) % kept] + m_answerMs + handlingMs;
    const qint64 wanted = nowMs + secondMs;
    const qint64 steps = std::llround(double(wanted - base) / double(step));
    const qint64 at = base + steps * step;
    return std::clamp(at - nowMs, nearestMs, farthestMs);
}
