#pragma once

#include "console/AlertMark.h"
#include "console/OperatorStatus.h"
#include "console/SignOutWatch.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class frmMain;
class IMessageBoxes;
class IProcessControl;
class ITray;
class StatusNotice;
class StatusPoll;
struct AppSettings;

// The program's icon in the tray, the management menu's own entries (about and exit) and the
// one way the operator ends the program. A left click on the icon shows the console window, a
// right click pops up its menu; either loads the console first if there is none yet.
class TrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    // consoleWindow returns the console window, loading it (hidden) the first time.
    TrayIcon(ITray &tray, IMessageBoxes &boxes, IProcessControl &process,
             std::function<frmMain *()> consoleWindow, QObject *parent = nullptr);

    // "Quorvane珀薇兰 V1.01(版本 1.0.1)": the tooltip while no status is known, and the start
    // of every other but the signed-out one.
    static QString toolTip();
    // "Quorvane珀薇兰": what the desktop lists the icon as.
    static QString programName();
    static QString aboutText();

    void add(const QIcon &icon);
    // Whether the desktop has a tray to bring a hidden window back from.
    bool isTrayAvailable() const;
    // Answers the about and exit entries of a console window just loaded, and gives its menu
    // to the tray.
    void serve(frmMain &console);
    // From now on the icon carries a red mark while an alert of poll waits for the operator
    // (see AlertMark), unless settings.trayAlert is 0: then the icon never changes. The key is
    // taken now, once.
    void markAlerts(StatusPoll &poll, frmMain &console, const AppSettings &settings);
    bool isMarked() const { return m_mark.marked(); }
    // From now on a session the service ended shows at once: the console stops claiming a
    // status and comes up asking for attention, and the icon and its tooltip say signed out
    // until the console page is back (see SignOutWatch). A sign-off chosen in the menu only
    // changes the title.
    void watchSignOut(StatusPoll &poll, frmMain &console);
    bool isSignedOut() const { return m_signOut.signedOut(); }
    // The tooltip while signed out.
    static QString signedOutToolTip();
    // From now on the icon and its tooltip tell the operator's own status as the console page
    // names it (online, another status), or that there is no service while the console waits
    // to reach it; a reader hears each change. The signed-out sign goes before them, and the
    // alert's mark sits on any of them. 退出 then takes an online operator offline through the
    // page before the program ends.
    void showStatus(StatusPoll &poll, frmMain &console);
    OperatorStatus::Look statusLook() const { return m_status.look(); }
    // A line of the program's own in place of the status's while it is look (see
    // OperatorStatus::setAwayNote); a reader hears it with the status's next change.
    void showAway(const QString &note, OperatorStatus::Look look)
    {
        if (m_status.setAwayNote(note, look))
            showLook();
    }
    // Removes the icon and ends the process at once; no window's close handling runs.
    void removeAndEnd();

    // How long 退出 waits at most for the page to take the operator offline: the page's
    // command goes to the service and back, and the next read sees it.
    static constexpr int offlineBoundMs = 3000;

private:
    // The icon's looks, the signed-out one before the status's.
    enum class Look { Plain, Offline, NoService, SignedOut, Count };

    void onClicked(Qt::MouseButton button);
    void onAboutRequested();
    void onExitRequested(frmMain &console);
    void onPageSeen(frmMain &console, SignOutWatch::Page page);
    void onStatusChanged(bool changed);
    // Brings icon and tooltip to what is now the case; a host is told only of a change.
    void showLook();
    const QIcon &iconFor(Look look, bool marked);

    ITray &m_tray;
    IMessageBoxes &m_boxes;
    IProcessControl &m_process;
    std::function<frmMain *()> m_consoleWindow;
    QIcon m_icon;
    // Each look, plain and with the alert's mark, made when first shown.
    QIcon m_looks[int(Look::Count)][2];
    Look m_shownLook = Look::Plain;
    bool m_shownMarked = false;
    QString m_shownToolTip;
    AlertMark m_mark;
    SignOutWatch m_signOut;
    OperatorStatus m_status;
    QPointer<StatusNotice> m_notice;
    QElapsedTimer m_clock;
    // From the exit question on: a second request starts nothing.
    bool m_exiting = false;
    // Runs while the page takes the operator offline before the end.
    QTimer m_offlineBound;
};
