#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Whether the operator was signed out without asking. When the service ends the session (it
// expired, the operator logged in elsewhere, the service lost its state) the console page goes
// back to the login page, where the poll leaves the title alone: it would go on claiming the
// last status while no visitor reaches the operator. Decided beside the poll, never inside its
// steps: the poll's rules for the login page stay as they are.
class SignOutWatch final
{
public:
    enum class Page { Login, Console, Other };

    // The login page: its title begins with "登陆", as the poll has it. The console page: any
    // other document of the service. Everything else (the waiting page, an error page, a read
    // given up) tells nothing either way.
    static Page pageOf(const QString &locationName, bool serviceDocument);

    struct Outcome
    {
        // The title to show: it must no longer claim a status.
        std::optional<QString> title;
        // Bring the console up and ask for the operator's attention.
        bool alert = false;
        // The signed-out mark came or went.
        bool markChanged = false;
    };

    // The operator chose 注销: a login page within askedWindowMs is theirs.
    void signOffAsked(qint64 nowMs);
    Outcome pageSeen(Page page, qint64 nowMs);
    bool signedOut() const { return m_signedOut; }

    // Long enough for the page to carry out the sign-off over a slow line.
    static constexpr qint64 askedWindowMs = 10000;
    static const QString loginTitle;

private:
    bool m_consoleSeen = false;
    bool m_onLogin = false;
    bool m_signedOut = false;
    std::optional<qint64> m_askedAt;
};
