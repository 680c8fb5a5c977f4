#include "app/modMain.h"

#include "settings/SettingsLoad.h"
#include "platform/InstanceGuard.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessControl.h"
#include "settings/cIniFile.h"

namespace modMain {

void Main(const Startup &startup)
{
    if (startup.instanceGuard.anotherInstanceRunning()) {
        startup.messageBoxes.show(QStringLiteral("程序已经启动,请不要重复启动"),
                                  IMessageBoxes::Icon::Information);
        startup.process.exitNow(0);
        return;
    }

    const QStringList badKeys =
        modQuorvane::loadSettings(startup.ini, startup.settings, startup.programFolder);
    // Going on with 0 keeps the tray and the settings dialog within the operator's reach.
    if (!badKeys.isEmpty())
        startup.messageBoxes.show(modQuorvane::settingsWarning(startup.ini.iniFile(), badKeys),
                                  IMessageBoxes::Icon::Warning);

    startup.showCheckWindow();
}

} // namespace modMain
