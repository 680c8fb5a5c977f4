/*
 * Signals an incoming call to the operator. On the poll's call alert it holds the popup, flashes
 * an inactive console, and either shows a desktop notice or withdraws it, depending on whether a
 * tray is present. Any stored status other than 2 ends the ring and releases these. An event
 * filter on the console catches it being put away during a ring and brings the popup back.
 */
#include "console/CallSign.h"

#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "page/PageText.h"
#include "platform/DesktopNotice.h"
#include "settings/modQuorvane.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

CallSign::CallSign(StatusPoll &poll, frmMain &console, const AppSettings &settings,
                   std::function<void(bool)> holdPopup, std::function<void()> showPopup,
                   std::function<bool()> trayPresent, IDesktopNotice *notice, QObject *parent)
    : QObject(parent), m_console(&console), m_settings(settings), m_holdPopup(std::move(holdPopup)),
      m_showPopup(std::move(showPopup)), m_trayPresent(std::move(trayPresent)), m_notice(notice)
{
    console.installEventFilter(this);
    connect(&poll, &StatusPoll::callAlert, this, &CallSign::onCallAlert);
    connect(&poll, &StatusPoll::statusStored, this, &CallSign::onStatusStored);
    // Activating the notice shows the console.
    if (m_notice)
        connect(m_notice, &IDesktopNotice::activated, &console, &frmMain::showConsole);
}

QString CallSign::noticeSummary()
{
    return QStringLiteral("访客来电");
}

void CallSign::onCallAlert()
{
    m_ringing = true;
    if (m_holdPopup)
        m_holdPopup(true);
    if (m_console && !m_console->isActiveWindow())
        QApplication::alert(m_console);
    if (m_notice) {
        // With a tray present, the notice is withdrawn instead of shown.
        if (m_trayPresent && m_trayPresent())
            m_notice->withdraw();
        else
            m_notice->show(noticeSummary(), PageText::shown(m_settings.lastMessage));
    }
}

bool CallSign::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // m_lookPending folds several events into a single look.
    if (watched == m_console &&
        (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) &&
        !m_lookPending) {
        // A minimise brings both a state change and a hide; one look after them.
        m_lookPending = true;
        // The zero-delay shot runs after the events queued with it, so the console's settled state
        // is read once.
        QTimer::singleShot(0, this, &CallSign::onConsoleChanged);
    }
    return QObject::eventFilter(watched, event);
}

// The operator put the console away while the call rings (closed, hidden, minimised): the
// popup takes over again, so that the call is not left to the sound alone.
void CallSign::onConsoleChanged()
{
    m_lookPending = false;
    const bool shown = m_console && m_console->isShownToOperator();
    // Only a change from shown to not shown, while the call rings, brings the popup back.
    if (m_consoleShown && !shown && m_ringing && m_showPopup)
        m_showPopup();
    m_consoleShown = shown;
}

void CallSign::onStatusStored(qint16 status)
{
    // Status 2 keeps the ring going; any other status ends it, for example 3. A status that
    // arrives while nothing rings does nothing.
    if (status == 2 || !m_ringing)
        return;
    m_ringing = false;
    if (m_holdPopup)
        m_holdPopup(false);
    if (m_notice)
        m_notice->withdraw();
}
