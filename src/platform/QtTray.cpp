#include "platform/QtTray.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
constexpr int releaseWatchMs = 10;
// A button held longer than this counts as released, so that a lost release costs no menu.
constexpr int releaseWaitMs = 5000;
// Long enough for a release the server has seen to reach Qt as an event.
constexpr int staleMs = 150;

// Qt sends the icon to a StatusNotifier host over D-Bus when, as the icon is made, a watcher
// is on the session bus and says a host is there; otherwise it docks into an XEmbed tray.
// Qt decides once and keeps its answer; asked right after, the bus gives the same one.
bool statusNotifierHostPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(watcherName).value())
        return false;
    QDBusInterface watcher(watcherName, QStringLiteral("/StatusNotifierWatcher"), watcherName, bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// Whether the right button is held, as the X server has it (Qt's idea otherwise).
bool serverHoldsRightButton()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return QGuiApplication::mouseButtons() & Qt::RightButton;
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    const bool held = reply && (reply->mask & XCB_BUTTON_MASK_3);
    std::free(reply);
    return held;
}
} // namespace

QtTray::QtTray(QObject *parent) : ITray(parent), m_statusNotifier(statusNotifierHostPresent())
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &QtTray::onActivated);
    m_releaseWatch.setInterval(releaseWatchMs);
    connect(&m_releaseWatch, &QTimer::timeout, this, &QtTray::onReleaseWatch);
}

bool QtTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTray::add(const QIcon &icon, const QString &toolTip)
{
    m_icon.setIcon(icon);
    m_icon.setToolTip(toolTip);
    // A host reads the item's menu once, when the item appears: the menu it is given must be
    // there from the start, and only its entries change.
    if (m_statusNotifier)
        m_icon.setContextMenu(&m_exported);
    m_icon.show();
    exportMenu();
}

void QtTray::setIcon(const QIcon &icon)
{
    m_icon.setIcon(icon);
}

void QtTray::setToolTip(const QString &toolTip)
{
    m_icon.setToolTip(toolTip);
}

void QtTray::remove()
{
    m_icon.hide();
    // The icon's window goes with the next flush; the process may end before that.
    QGuiApplication::sync();
}

void QtTray::setMenu(QMenu *menu)
{
    if (m_menu == menu)
        return;
    if (m_menu)
        m_menu->removeEventFilter(this);
    m_menu = menu;
    if (m_menu)
        m_menu->installEventFilter(this);
    exportMenu();
}

bool QtTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu && event->type() == QEvent::EnabledChange)
        exportMenu();
    return ITray::eventFilter(watched, event);
}

// A StatusNotifier host draws the menu it was given and runs its entries itself, whatever the
// menu's own enabled state: the exported menu carries the entries only while the menu is
// enabled, and is empty before. An XEmbed tray would pop a given menu up at the press, before
// it is enabled, so it is never given one.
void QtTray::exportMenu()
{
    if (!m_statusNotifier)
        return;
    const QList<QAction *> wanted =
        m_menu && m_menu->isEnabled() ? m_menu->actions() : QList<QAction *>();
    if (m_exported.actions() == wanted)
        return;
    for (QAction *action : m_exported.actions())
        m_exported.removeAction(action);
    m_exported.addActions(wanted);
}

void QtTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        emit clicked(Qt::LeftButton);
        break;
    case QSystemTrayIcon::Context:
        if (m_statusNotifier) {
            // The host asks, having no entries to draw: no button of ours is held.
            emit clicked(Qt::RightButton);
            break;
        }
        // Reported at the press. Qt closes a disabled pop-up at any button release, so a menu
        // not yet enabled, popped up now, would vanish at this click's own release.
        m_releaseChecksLeft = releaseWaitMs / releaseWatchMs;
        m_releasedChecks = 0;
        m_releaseWatch.start();
        onReleaseWatch();
        break;
    case QSystemTrayIcon::MiddleClick:
        emit clicked(Qt::MiddleButton);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

// The menu goes up once the release has reached Qt as well, or it would close at that
// release. Qt's idea of the buttons comes only from the events it was given and stays "held"
// when a release went to another client; the server's word then settles it after a moment.
void QtTray::onReleaseWatch()
{
    const bool serverHeld = serverHoldsRightButton();
    if (serverHeld)
        m_releasedChecks = 0;
    else
        ++m_releasedChecks;
    const bool qtHeld = QGuiApplication::mouseButtons() & Qt::RightButton;
    const bool released = !serverHeld && (!qtHeld || m_releasedChecks * releaseWatchMs >= staleMs);
    if (!released && --m_releaseChecksLeft > 0)
        return;
    m_releaseWatch.stop();
    emit clicked(Qt::RightButton);
}
