/*
 * Computes the growing retry pause from the failure count and builds the static waiting page.
 */
#include "console/LoadRetry.h"

#include "buildconfig.h"

qint64 LoadRetry::failed()
{
    constexpr qint64 first = 2000;
    constexpr qint64 longest = 60 * 1000;
    qint64 pause = first;
    // Doubles once per earlier failure until it reaches a minute: counts 0, 1 and 2 give 2 s, 4 s
    // and 8 s, and from count 5 (64 s) the 60 s cap applies.
    for (int i = 0; i < m_failures && pause < longest; ++i)
        pause *= 2;
    // The count stops at 64 so it cannot overflow; the pause is already capped long before that.
    if (m_failures < 64)
        ++m_failures;
    return qMin(pause, longest);
}

QString LoadRetry::waitingPage(const QString &nextTry, qint64 pauseMs)
{
    // Rounds up, so 1500 ms reads as 2 seconds and the page never names a time shorter than the
    // real wait.
    const QString seconds = QString::number((pauseMs + 999) / 1000);
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                          "<title>无法连接 - ") +
           QString::fromUtf8(buildconfig::windowTitleName) +
           QStringLiteral(
               "</title>"
               "<style>body{font-family:sans-serif;background:#eef2f7;color:#234;"
               "margin:0;display:flex;align-items:center;justify-content:center;height:100vh}"
               "div{background:#fff;border-radius:6px;padding:24px 32px;max-width:420px}"
               "h1{font-size:18px;color:#b42318;margin:0 0 12px}p{margin:6px 0}</style>"
               "</head><body><div><h1>暂时无法连接到客服服务</h1>"
               "<p>服务或网络现在不可用，客服台页面没有打开。</p>"
               "<p>将在 ") +
           nextTry + QStringLiteral("（") + seconds +
           QStringLiteral(" 秒后）自动重试；网络恢复时会立即重试。</p>"
                          "<p>在此期间不会收到访客消息和呼叫提醒。</p></div></body></html>");
}
