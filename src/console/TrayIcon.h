#pragma once

#include "console/AlertMark.h"
#include "console/SignOutWatch.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>

class frmMain;
class IMessageBoxes;
class IProcessControl;
class ITray;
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

    // "Quorvane珀薇兰 V1.01(版本 1.0.1)"
    static QString toolTip();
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
    // Removes the icon and ends the process at once; no window's close handling runs.
    void removeAndEnd();

private:
    void onClicked(Qt::MouseButton button);
    void onAboutRequested();
    void onExitRequested();
    void showMark(bool changed);
    void onPageSeen(frmMain &console, SignOutWatch::Page page);

    ITray &m_tray;
    IMessageBoxes &m_boxes;
    IProcessControl &m_process;
    std::function<frmMain *()> m_consoleWindow;
    QIcon m_icon;
    QIcon m_markedIcon;
    QIcon m_signedOutIcon;
    QIcon m_signedOutMarkedIcon;
    AlertMark m_mark;
    SignOutWatch m_signOut;
    QElapsedTimer m_clock;
};
