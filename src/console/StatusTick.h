#pragma once

#include "page/PageSnapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What one tick of the status poll decides, from one snapshot of the console page and
// what the program knows; nothing here touches a window or a player. Each step stands on
// its own: a step whose value cannot be had is skipped, and a test that cannot be
// evaluated counts as true.
class StatusTick final
{
public:
    struct Input
    {
        // The page's s, m and i; not answered when there was no document to read.
        PageSnapshot page;
        bool busy = false;
        // The title of the page shown.
        QString locationName;
        qint16 lastStatus = 0;
        QString lastMessage;
        // The page value lastMessage was last stored from. Needed only when that was a text
        // cut at the read bound: lastMessage then holds its head, and this tells the whole.
        PageValue lastMessageRead;
        QString msgRing;
        QString callRing;
        // Whether the operator can see the console (shown and not minimised).
        bool consoleShown = false;
        // Whether the document that answered is the service's own. Other documents (the
        // program's waiting page, the engine's error pages, another site) are not read: the
        // tick ends there as on the login page.
        bool servicePage = true;
        QStringList statusText;
    };

    enum class Step { SetUrl, Play, Stop, SetTag, ShowPopup, ShowConsole };
    enum class Alert { None, Message, Call };
    struct Action
    {
        Step step;
        QString text; // the address for SetUrl, the tag for SetTag
        bool operator==(const Action &other) const
        {
            return step == other.step && text == other.text;
        }
    };

    struct Output
    {
        bool enableMenu = false;
        std::optional<QString> title;
        // Stored in this order: the message, then the status. lastMessageRead goes with
        // lastMessage: the page value it was taken from.
        std::optional<QString> lastMessage;
        PageValue lastMessageRead;
        std::optional<qint16> lastStatus;
        // For the player, the popup and the console, in order.
        QList<Action> actions;
        // The alert the actions raise, if any; a message alert shown on the console itself
        // rather than in the popup says so.
        Alert alert = Alert::None;
        bool alertOnConsole = false;
    };

    static constexpr const char *messageTag = "msg";
    static constexpr const char *callTag = "call";

    // The tick on a snapshot, or on no document when the snapshot is not answered.
    static Output run(const Input &input);
    // A tick while the previous read is still unanswered: only the menu; the page state is
    // not known, so nothing is decided on it.
    static Output waiting(bool busy);

    // The media-change rule: a call sound starts again while the tag is exactly "call".
    static bool restartsOnMediaChange(const QString &tag);

    // folder + (index as a number, plus one, in shortest form) + extension; nothing when
    // the index is not a number.
    static std::optional<QString> soundAddress(const QString &folder, const QString &index,
                                               const QString &extension);

    // For test failure messages: "url:ring/1.wav play tag:msg popup".
    static QString describe(const QList<Action> &actions);

    static const QString titlePrefix;
    static const QString loginTitlePrefix;
};
