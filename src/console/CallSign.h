#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class IDesktopNotice;
class StatusPoll;
class frmMain;
struct AppSettings;

// A ringing call keeps a sign that lasts until it is answered or ends, however the console
// is: the popup stays (and comes back when the console is put away), the console asks for
// attention, and where the desktop has no tray to mark, the desktop's own notice says who is
// calling. Any status but a call ends all three.
class CallSign final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CallSign)

public:
    // holdPopup holds the popup at rest (true) or lets it go; showPopup shows it with the
    // last message; trayPresent tells whether the desktop has a tray. notice may be null.
    CallSign(StatusPoll &poll, frmMain &console, const AppSettings &settings,
             std::function<void(bool)> holdPopup, std::function<void()> showPopup,
             std::function<bool()> trayPresent, IDesktopNotice *notice, QObject *parent = nullptr);

    bool ringing() const { return m_ringing; }

    static QString noticeSummary();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onCallAlert();
    void onStatusStored(qint16 status);
    void onConsoleChanged();

    QPointer<frmMain> m_console;
    const AppSettings &m_settings;
    std::function<void(bool)> m_holdPopup;
    std::function<void()> m_showPopup;
    std::function<bool()> m_trayPresent;
    QPointer<IDesktopNotice> m_notice;
    bool m_ringing = false;
    bool m_consoleShown = false;
    bool m_lookPending = false;
};
