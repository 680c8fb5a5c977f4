#pragma once

#include "page/PageSnapshot.h"

#include <QString>

#include <optional>

// The operator's own status as the tray tells it: online, another status the console page names,
// or no service while the console waits to reach it again. Taken from the page's i as the poll
// reads it on the service's console page; the login page and the program's waiting page tell no
// status.
class OperatorStatus final
{
public:
    enum class Look {
        // Nothing read yet, or the login page: nothing is claimed.
        Unknown,
        Online,
        // Any other status, or none named: visitors may not reach the operator.
        Offline,
        // The console waits to try the service again.
        NoService,
    };

    // The word the console page sets i to while the operator is online.
    static const QString onlineWord;
    // A status is short; a page may write anything there.
    static constexpr int shownBound = 32;

    // The page's status text as the program shows it: format and control characters dropped,
    // blanks trimmed, no markup, at most shownBound characters.
    static QString shownText(const QString &pageText);
    // What one read tells of the status: the page's i as text (empty when it names none), when
    // the document is the service's console page and its scripts have run; nothing otherwise.
    static std::optional<QString> readOf(const PageSnapshot &page, const QString &locationName,
                                         bool servicePage);
    // Whether a console title claims a status, which it must not while there is no service.
    static bool claimsStatus(const QString &title);

    // Each returns whether what is shown (look or text) changed.
    bool statusRead(const QString &pageText);
    bool loginPageSeen();
    bool serviceLost();
    // A read of any other document (the waiting page, an error page, a read given up): the
    // status stays as it was shown, but the page is no longer the console page.
    void otherPageSeen() { m_onConsolePage = false; }

    // A line of the program's own shown in place of the page's word while the status is look
    // (Online or Offline): the operator held offline while away, or put back online. Empty takes
    // it away. Returns whether what is shown changed.
    bool setAwayNote(const QString &note, Look look);

    Look look() const { return m_look; }
    // The status as the tooltip's last part and a reader hear it; empty while Unknown.
    QString line() const;
    // The tooltip: base alone while Unknown, else base, " - " and the status.
    QString toolTip(const QString &base) const;

    // Whether 退出 should take the operator offline through the page first: the console page
    // was the last read, it says online, and its commands are there.
    bool offlineBeforeExit(bool pageCommandsEnabled) const;

private:
    bool show(Look look, const QString &text);

    Look m_look = Look::Unknown;
    QString m_text;
    QString m_awayNote;
    Look m_awayNoteLook = Look::Unknown;
    bool m_onConsolePage = false;
};
