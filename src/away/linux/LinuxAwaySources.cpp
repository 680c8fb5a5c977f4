/*
 * Chooses the Linux desktop's sources for an AwayWatch: one idle source, tried in order of
 * preference, then both lock sources and logind's sleep source, and logs which services were
 * taken.
 */
#include "away/AwaySetup.h"
#include "away/AwayWatch.h"
#include "away/linux/LogindLock.h"
#include "away/linux/LogindSleep.h"
#include "away/linux/MutterIdle.h"
#include "away/linux/ScreenSaverIdle.h"
#include "away/linux/ScreenSaverLock.h"
#include "away/x11/XSyncIdle.h"

#include <QDBusConnection>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(away, "quorvane.away")

bool waylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

namespace AwaySetup {

void addDesktopSources(AwayWatch &watch)
{
    const QDBusConnection session = QDBusConnection::sessionBus();
    const QDBusConnection system = QDBusConnection::systemBus();

    // The idle sources are tried in order: Mutter first, then XSync only on an X11 session (not
    // Wayland, DISPLAY set), then ScreenSaverIdle. A failed add deletes its source, so each
    // attempt uses a new object.
    if (!watch.addIdle(new MutterIdle(session))) {
        const bool x11 = !waylandSession() && !qEnvironmentVariableIsEmpty("DISPLAY");
        if (!(x11 && watch.addIdle(new XSyncIdle)))
            watch.addIdle(new ScreenSaverIdle(session));
    }
    // Both lock sources are added whatever the other's result, and AwayWatch ORs them.
    watch.addLock(new LogindLock(system));
    watch.addLock(new ScreenSaverLock(session));
    watch.addSleep(new LogindSleep(system));
    qCInfo(away) << "away sources:" << watch.servicesUsed();
}

} // namespace AwaySetup
