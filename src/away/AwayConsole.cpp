/*
 * Wires an AwayWatch to the console window and its status poll. Status text reads, login and other
 * page sightings, and the console's retry wait all feed one OperatorStatus. After each of these
 * except other pages, its look is passed to the watch. Commands from the watch are carried out by
 * triggering the console's own menu actions. When the operator triggers those same actions, they
 * report the operator's choice back to the watch.
 */
#include "away/AwayConsole.h"

#include "away/AwayWatch.h"
#include "console/SignOutWatch.h"
#include "console/StatusPoll.h"
#include "console/frmMain.h"

#include <QAction>

AwayConsole::AwayConsole(AwayWatch &watch, StatusPoll &poll, frmMain &console, ShowNote showNote,
                         ShowTitleNote showTitleNote, QObject *parent)
    : QObject(parent), m_watch(watch), m_console(console), m_showNote(std::move(showNote)),
      m_showTitleNote(std::move(showTitleNote))
{
    connect(&watch, &AwayWatch::commandDue, this, &AwayConsole::onCommandDue);
    connect(&watch, &AwayWatch::heldLineChanged, this, [this](const QString &line) {
        m_showTitleNote(line);
        m_showNote(line, OperatorStatus::Look::Offline);
    });
    connect(&watch, &AwayWatch::cameBack, this, [this] {
        m_backShown = true;
        m_backSince.start();
        m_showNote(AwayRule::backLine(), OperatorStatus::Look::Online);
    });

    // Each entry reports the operator's choice to the watch, unless onCommandDue is itself
    // triggering it, which it marks by setting m_ownTrigger.
    const auto own = [this](QAction *entry, AwayRule::Own choice) {
        connect(entry, &QAction::triggered, this, [this, choice] {
            if (!m_ownTrigger)
                m_watch.ownCommand(choice);
        });
    };
    own(console.upQuorvane(), AwayRule::Own::Up);
    own(console.downQuorvane(), AwayRule::Own::Down);
    own(console.changeQuorvane(), AwayRule::Own::SignOff);

    // The same reads, in the same way, as the tray's status.
    connect(&poll, &StatusPoll::operatorStatusRead, this, [this](const QString &text) {
        m_status.statusRead(text);
        onLookRead();
    });
    connect(&poll, &StatusPoll::pageRead, this,
            [this](const QString &locationName, bool serviceDocument) {
                switch (SignOutWatch::pageOf(locationName, serviceDocument)) {
                case SignOutWatch::Page::Login:
                    m_status.loginPageSeen();
                    onLookRead();
                    break;
                // Other pages update the status but do not re-check the back note or tell the
                // watch.
                case SignOutWatch::Page::Other:
                    m_status.otherPageSeen();
                    break;
                case SignOutWatch::Page::Console:
                    break;
                }
            });
    connect(&console, &frmMain::waitingToRetry, this, [this] {
        m_status.serviceLost();
        onLookRead();
    });
}

void AwayConsole::onLookRead()
{
    // Expiry is checked only when a read arrives. If the operator is back at 0 s and the next read
    // comes at 75 s, the note stays until 75 s.
    if (m_backShown &&
        (m_status.look() != OperatorStatus::Look::Online || m_backSince.hasExpired(backNoteMs))) {
        m_backShown = false;
        m_showNote(QString(), OperatorStatus::Look::Online);
    }
    m_watch.statusSeen(m_status.look());
}

// Exactly the menu's road: the entry itself, so the page is called as the operator's choice
// would call it, and only while the menu would let the operator choose it.
void AwayConsole::onCommandDue(AwayRule::Command command)
{
    QAction *entry =
        command == AwayRule::Command::GoOffline ? m_console.downQuorvane() : m_console.upQuorvane();
    // Telling the watch that nothing was sent keeps it from treating the command as asked.
    if (!m_console.pageCommandsEnabled()) {
        m_watch.commandNotSent(command);
        return;
    }
    m_ownTrigger = true;
    entry->trigger();
    m_ownTrigger = false;
}
