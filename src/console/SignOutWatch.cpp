#include "console/SignOutWatch.h"

#include "buildconfig.h"

#include "console/StatusTick.h"

const QString SignOutWatch::loginTitle =
    QStringLiteral("登陆 - ") + QString::fromUtf8(buildconfig::windowTitleName);

SignOutWatch::Page SignOutWatch::pageOf(const QString &locationName, bool serviceDocument)
{
    if (locationName.startsWith(StatusTick::loginTitlePrefix))
        return Page::Login;
    return serviceDocument ? Page::Console : Page::Other;
}

void SignOutWatch::signOffAsked(qint64 nowMs)
{
    m_askedAt = nowMs;
}

SignOutWatch::Outcome SignOutWatch::pageSeen(Page page, qint64 nowMs)
{
    Outcome out;
    switch (page) {
    case Page::Console:
        m_consoleSeen = true;
        m_onLogin = false;
        if (m_signedOut) {
            m_signedOut = false;
            out.markChanged = true;
        }
        break;
    case Page::Login: {
        // A sign-off asked for is answered by the first login page that follows, whichever.
        const bool asked = m_askedAt && nowMs - *m_askedAt <= askedWindowMs;
        m_askedAt.reset();
        // The first login page is where every run begins; and a login page stays one event.
        if (!m_consoleSeen || m_onLogin)
            break;
        m_onLogin = true;
        out.title = loginTitle;
        if (asked)
            break;
        out.alert = true;
        m_signedOut = true;
        out.markChanged = true;
        break;
    }
    case Page::Other:
        break;
    }
    return out;
}
