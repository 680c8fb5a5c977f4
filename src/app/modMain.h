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
    // Asks the operator for their own account while the settings still hold the shipped one,
    // then calls its argument, once, however the question ended. Unset: nothing is asked.
    std::function<void(std::function<void()>)> askOwnAccount = {};
    // Brings the running program's window to the operator, keyboard and all: a later start
    // asked for it. Unset: a later start only says that the program runs.
    std::function<void()> showRunning = {};
};

// Whether settings still hold the account the default settings file ships with.
bool holdsShippedAccount(const AppSettings &settings);

// Refuses a second instance (whose box, once answered, brings the running one's window up),
// chooses the settings file, loads the settings, asks for the
// operator's own account on a first start, and shows the network-check window. When it
// cannot be told whether another instance runs, it says why and starts all the same.
void Main(const Startup &startup);

// How long the "already running" box of a second start stays before the start ends by itself.
constexpr int secondStartNoticeMs = 15000;

// The warning shown when the single-instance check could not be made.
QString instanceCheckWarning(const QString &failure);

} // namespace modMain
