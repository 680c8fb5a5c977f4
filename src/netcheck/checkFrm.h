#pragma once

#include "netcheck/ReachabilityProbe.h"

#include <QTimer>
#include <QWidget>

#include <functional>

struct AppSettings;
class IEcho;
class IMessageBoxes;
class IProcessControl;
class IResolver;
class ISocketLibrary;
class QColor;
class QIcon;
class QLabel;
class QPushButton;

// The network-check window: checks every 100 ms that the service host can be reached, shows
// the attempt and a progress bar, and on the first success hands over to the console window.
// After intCheckCount + 1 failures it stops on a red time-out line and offers to check again.
// It adds the tray icon when it loads and stays loaded (hidden after the hand-over) for the
// whole run; quitting or closing it ends the process.
class checkFrm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(checkFrm)

public:
    // What the window hands over to, given by the top of the program: the tray icon it adds
    // when it loads, the one way the program ends (icon removed, process ended at once), and
    // the console window, loaded hidden and then shown. prepareConsole runs once, as soon as
    // the window is first on the screen and the way to the service (direct, or the desktop's
    // proxy) is known and handed to the web engine: what the console needs that takes long
    // can start while the check runs.
    struct HandOver
    {
        std::function<void(const QIcon &)> addTrayIcon;
        std::function<void()> removeTrayIconAndEnd;
        std::function<void()> loadConsole;
        std::function<void()> showConsole;
        std::function<void()> prepareConsole;
    };

    checkFrm(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo, IMessageBoxes &boxes,
             IProcessControl &process, HandOver handOver, const AppSettings &settings,
             QWidget *parent = nullptr);

    // The ways the check may go besides the echo (see ReachabilityProbe); the console's engine
    // follows the way each check finds. Give them before the first attempt.
    void useRoutes(const ReachabilityProbe::Routes &routes) { m_probe.useRoutes(routes); }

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
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onTimer1Tick();
    void onCheckStatusFinished(const QVariant &result);
    void onCmdQuitClicked();
    void onCmdRetryClicked();
    void onRouteChosen(const ServiceProxy &route);
    void prepareConsoleOnce();
    void placeButtons(bool withRetry);
    void loadConsole();
    void setStatusBarLeft(double twips);
    void setInfoStatus(const QString &text);
    void setInfoStatusColor(const QColor &color);
    void centreOnScreen();

    HandOver m_handOver;
    const AppSettings &m_settings;
    ReachabilityProbe m_probe;
    QLabel *m_infoStatus;
    QWidget *m_statusBar;
    QPushButton *m_cmdQuit;
    QPushButton *m_cmdRetry;
    QTimer m_timer1;
    // Wider than the 16-bit setting, so that a count of 32767 further attempts ends normally.
    int m_checkCount = 0;
    double m_statusBarLeft = 0;
    bool m_shownBefore = false;
    bool m_consolePrepared = false;
    bool m_painted = false;
    bool m_routeKnown = false;
    bool m_centreWhenFramed = false;
};
