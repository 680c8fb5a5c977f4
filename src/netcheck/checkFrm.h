#pragma once

#include "netcheck/ReachabilityProbe.h"

#include <QTimer>
#include <QWidget>

#include <functional>

struct AppSettings;
class frmMain;
class IEcho;
class IMessageBoxes;
class IProcessControl;
class IResolver;
class ISocketLibrary;
class QColor;
class QLabel;
class TrayIcon;

// The network-check window: checks every 100 ms that the service host can be reached, shows
// the attempt and a progress bar, and on the first success hands over to the console window.
// After intCheckCount + 1 failures it stops on a red time-out line. It adds the tray icon when
// it loads and stays loaded (hidden after the hand-over) for the whole run; quitting or
// closing it ends the process.
class checkFrm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(checkFrm)

public:
    // loadConsoleWindow loads the console window without showing it and returns it.
    checkFrm(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo, IMessageBoxes &boxes,
             IProcessControl &process, TrayIcon &trayIcon, const AppSettings &settings,
             std::function<frmMain *()> loadConsoleWindow, QWidget *parent = nullptr);

    // Brings the window up in front, from hidden or minimised alike.
    void showWindow();

    // Starts one check; its result arrives in onCheckStatusFinished. False when the previous
    // check still runs.
    bool checkStatus();

    // Left edge of the progress mask, in twips: 0 hides the whole bar, 5355 or more shows it.
    double statusBarLeft() const { return m_statusBarLeft; }
    int checkCount() const { return m_checkCount; }

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onTimer1Tick();
    void onCheckStatusFinished(const QVariant &result);
    void onCmdQuitClicked();
    void loadConsole();
    void setStatusBarLeft(double twips);
    void setInfoStatus(const QString &text);
    void setInfoStatusColor(const QColor &color);
    void centreOnScreen();

    TrayIcon &m_trayIcon;
    const AppSettings &m_settings;
    std::function<frmMain *()> m_loadConsoleWindow;
    ReachabilityProbe m_probe;
    QLabel *m_infoStatus;
    QWidget *m_statusBar;
    QTimer m_timer1;
    // Wider than the 16-bit setting, so that a count of 32767 further attempts ends normally.
    int m_checkCount = 0;
    double m_statusBarLeft = 0;
    bool m_shownBefore = false;
    bool m_centreWhenFramed = false;
};
