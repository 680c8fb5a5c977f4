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
    QString programFolder;
    std::function<void()> showCheckWindow;
};

// Refuses a second instance, loads the settings and shows the network-check window.
void Main(const Startup &startup);

} // namespace modMain
