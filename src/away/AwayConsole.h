#pragma once

#include "away/AwayRule.h"
#include "console/OperatorStatus.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class AwayWatch;
class frmMain;
class StatusPoll;

// Carries AwayWatch out on the console: its commands go through the menu's own 下线 and 上线
// entries, the operator's own choices of 上线, 下线 and 注销 go back to it, and the operator's
// status reaches it from each read of the page, as the tray has it.
class AwayConsole final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AwayConsole)

public:
    using ShowNote = std::function<void(const QString &note, OperatorStatus::Look look)>;
    using ShowTitleNote = std::function<void(const QString &note)>;

    // showNote: a line of the program's own for the tray to show in place of the status while
    // it is look; an empty note takes it away. Connected to poll before the tray is, so that the
    // tray's next change already carries the line. showTitleNote: the same line for the
    // console's title while the operator is held offline.
    AwayConsole(AwayWatch &watch, StatusPoll &poll, frmMain &console, ShowNote showNote,
                ShowTitleNote showTitleNote, QObject *parent = nullptr);

    // How long the tooltip keeps the word that the operator was put back online.
    static constexpr qint64 backNoteMs = 60 * 1000;

private:
    void onCommandDue(AwayRule::Command command);
    void onLookRead();

    AwayWatch &m_watch;
    frmMain &m_console;
    ShowNote m_showNote;
    ShowTitleNote m_showTitleNote;
    OperatorStatus m_status;
    bool m_ownTrigger = false;
    bool m_backShown = false;
    QElapsedTimer m_backSince;
};
