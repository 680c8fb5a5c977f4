#pragma once

#include <QList>
#include <QtGlobal>

// How often the console may reload its page after the page's renderer died: at most
// `count` reloads in any `windowMs`, so that a page that kills its renderer at once cannot
// keep the machine busy with reloads.
class ReloadBudget final
{
public:
    explicit ReloadBudget(int count = 3, qint64 windowMs = 60 * 1000);

    // 0 when a reload may happen at nowMs (and counts it); otherwise how many
    // milliseconds remain until the next one may (nothing is counted).
    qint64 take(qint64 nowMs);

private:
    int m_count;
    qint64 m_windowMs;
    QList<qint64> m_taken;
};
