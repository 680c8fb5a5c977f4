#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// What leaves the console for the desktop's programs: a link the operator really clicked,
// and only its own address. Nothing the page does by itself (window.open, a click made by
// script, a navigation, another frame) leaves.
//
// A script in a world of its own, isolated from the page's (installScript), watches the
// clicks: the engine marks the operator's own input as trusted, which no page event can be,
// and that world's DOM functions are its own, so the page can change neither what the script
// sees of a link nor how it reads it. The view refuses every navigation of the console to
// another site and makes no new window; after each it asks that world for the operator's
// last click (questionScript) and opens what this class allows. A click counts only on a link
// the operator can see where it was pressed; one made with a key (Enter) only on a link the
// operator's own Tab focused, so that a link the page focused behind their typing, or one
// they cannot see, never takes their Enter out of the console.
class OperatorLinks final
{
public:
    // The operator's last click on a link, as the isolated world saw it.
    struct Click
    {
        // The link's address as it was when the click came, before any page handler ran.
        QUrl address;
        // Aimed at a new window: the link's target, a middle click, or a modifier key.
        bool newWindow = false;
        // Tells one click from another, across documents (a time, in ms since the epoch).
        double stamp = 0;
        // How long before the question the click came.
        double ageMs = 0;
    };

    // A click's address leaves only this soon after the click: what it started, a navigation
    // or a new window, reaches the view within milliseconds; a page that held the click back
    // to use it later gets nothing.
    static constexpr double freshMs = 2000;

    // Run in the isolated world at document creation, before any page script.
    static QString installScript();
    // Run in the isolated world: the last click on a link, or null.
    static QString questionScript();
    // The answer of questionScript; nothing when there was no click or it cannot be read.
    static std::optional<Click> clickFromScriptResult(const QVariant &result);

    // The view refused a navigation of the console to refused, which is not the service's;
    // click is the operator's last, if any. The address to open outside, if any.
    std::optional<QUrl> forNavigation(const QUrl &refused, const std::optional<Click> &click);
    // The page asked for a new window, which the view did not make.
    std::optional<QUrl> forNewWindow(const std::optional<Click> &click);

    // What of address may go to the desktop's programs: http and https as they are; mailto
    // with its recipients and subject only (a mail program takes cc, bcc, body and attach
    // from the address, so a link could add hidden recipients, words the operator did not
    // write, or one of their files); nothing of any other scheme.
    static std::optional<QUrl> outsideAddress(const QUrl &address);

private:
    std::optional<QUrl> take(const Click &click);

    // Each click leaves once.
    double m_lastTaken = -1;
};
