#pragma once

#include <QString>

#include <functional>

struct AppSettings;
class cIniFile;
class IInstanceGuard;
class IMessageBoxes;
class IProcessControl;

namespace modMain {

struct Startup
{
    IInstanceGuard &instanceGuard;
    IMessageBoxes &messageBoxes;
    IProcessControl &process;
    cIniFile &ini;
    AppSettings &settings;
    // The binary's folder: its settings file serves, or the operator's copy of it.
    QString programFolder;
    std::function<void()> showCheckWindow;
};

// Refuses a second instance, chooses the settings file, loads the settings and shows the
// network-check window. When it
// cannot be told whether another instance runs, it says why and starts all the same.
void Main(const Startup &startup);

// The warning shown when the single-instance check could not be made.
QString instanceCheckWarning(const QString &failure);

} // namespace modMain
