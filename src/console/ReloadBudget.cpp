/*
 * Keeps recent reload times, oldest first, and drops any that are a full window old before each
 * take.
 */
#include "console/ReloadBudget.h"

ReloadBudget::ReloadBudget(int count, qint64 windowMs) : m_count(count), m_windowMs(windowMs) {}

qint64 ReloadBudget::take(qint64 nowMs)
{
    while (!m_taken.isEmpty() && nowMs - m_taken.first() >= m_windowMs)
        m_taken.removeFirst();
    if (m_taken.size() < m_count) {
        m_taken.append(nowMs);
        return 0;
    }
    return m_taken.first() + m_windowMs - nowMs;
}
