#include "app/modMain.h"

#include "buildconfig.h"

#include "platform/InstanceGuard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessControl.h"
#include "settings/SettingsLoad.h"
#include "settings/SettingsLocation.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogRules.h"

namespace modMain {

QString instanceCheckWarning(const QString &failure)
{
    return QStringLiteral("无法检查本程序是否已经在运行:%1。\n\n"
                          "程序仍将启动。请确认没有重复启动本程序。")
        .arg(failure);
}

void Main(const Startup &startup)
{
    if (startup.instanceGuard.anotherInstanceRunning()) {
        // Above the running program's windows, and gone by itself: two starts at once left
        // this box behind the winner's console, its process waiting there unseen.
        // Starting it again is the one way back to a hidden console that every desktop offers
        // to the keyboard: the launcher. A box left alone brings nothing up by surprise.
        if (startup.messageBoxes.showNotice(QStringLiteral("程序已经启动,请不要重复启动"),
                                            IMessageBoxes::Icon::Information, secondStartNoticeMs))
            startup.instanceGuard.askRunningToShow();
        startup.process.exitNow(0);
        return;
    }
    if (startup.showRunning)
        startup.instanceGuard.onShowAsked(startup.showRunning);
    // Refusing to start here would let whatever blocks the lock keep the operator from work.
    const QString lockFailure = startup.instanceGuard.failure();
    if (!lockFailure.isEmpty())
        startup.messageBoxes.show(instanceCheckWarning(lockFailure), IMessageBoxes::Icon::Warning);

    // After a system install the operator's own copy is the settings file; without it the
    // program folder's values still serve, and saving then says that it cannot.
    const SettingsLocation::Choice location =
        SettingsLocation::choose(startup.programFolder, SettingsLocation::userConfigHome());
    if (!location.refused.isEmpty())
        startup.messageBoxes.show(location.refused, IMessageBoxes::Icon::Warning);
    if (!location.failedCopy.isEmpty())
        startup.messageBoxes.show(SettingsDialogRules::saveFailedText(location.failedCopy),
                                  IMessageBoxes::Icon::Warning);

    QString fileProblem;
    const QStringList badKeys =
        modQuorvane::loadSettings(startup.ini, startup.settings, location.folder, &fileProblem);
    // Going on with 0 keeps the tray and the settings dialog within the operator's reach.
    if (!badKeys.isEmpty() || !fileProblem.isEmpty())
        startup.messageBoxes.show(
            modQuorvane::settingsWarning(startup.ini.iniFile(), badKeys, fileProblem),
            IMessageBoxes::Icon::Warning);

    if (startup.askOwnAccount && holdsShippedAccount(startup.settings)) {
        // The check goes to the service with the account the operator gave, so it waits.
        startup.askOwnAccount([&ini = startup.ini, &settings = startup.settings,
                               folder = location.folder, show = startup.showCheckWindow] {
            modQuorvane::loadSettings(ini, settings, folder);
            show();
        });
        return;
    }
    startup.showCheckWindow();
}

bool holdsShippedAccount(const AppSettings &settings)
{
    return QString::number(settings.systemID) == QLatin1String(buildconfig::shippedSystemId) &&
           settings.username == QString::fromUtf8(buildconfig::shippedUsername);
}

} // namespace modMain
