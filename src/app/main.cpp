#include "app/Autostart.h"
#include "app/modMain.h"
#include "console/TrayIcon.h"
#include "console/frmMain.h"
#include "netcheck/checkFrm.h"
#include "platform/InstanceGuard.h"
#include "platform/LinuxEcho.h"
#include "platform/LinuxSocketLibrary.h"
#include "platform/ProcessControl.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtTray.h"
#include "platform/QtWebView.h"
#include "platform/SystemResolver.h"
#include "platform/WebEngineSetup.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"

#include <QApplication>
#include <QTextStream>

#include <functional>
#include <memory>

int main(int argc, char *argv[])
{
    // Start at login is set from a terminal; it answers and ends without starting anything.
    if (argc >= 2 && qstrcmp(argv[1], "--autostart") == 0) {
        QCoreApplication core(argc, argv);
        const Autostart::Outcome outcome = Autostart::run(QCoreApplication::arguments().mid(2),
                                                          QCoreApplication::applicationFilePath());
        QTextStream(outcome.exitCode == 0 ? stdout : stderr) << outcome.line << Qt::endl;
        return outcome.exitCode;
    }

    WebEngineSetup::prepare();
    // A window cannot place itself under Wayland, and the popup must sit at the bottom right.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");

    QApplication app(argc, argv);
    // The program lives in the tray: hiding or closing the last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    InstanceLock instanceLock;
    QtMessageBoxes messageBoxes;
    ProcessControl process;
    LinuxSocketLibrary sockets;
    SystemResolver resolver;
    LinuxEcho echo;
    QtTray tray;
    std::function<frmMain *()> loadConsoleWindow;
    TrayIcon trayIcon(tray, messageBoxes, process, [&] { return loadConsoleWindow(); });
    std::unique_ptr<QtWebView> web;
    std::unique_ptr<QtMediaPlayer> player;
    std::unique_ptr<frmMain> console;
    std::unique_ptr<checkFrm> check;

    loadConsoleWindow = [&]() -> frmMain * {
        if (!console) {
            web = std::make_unique<QtWebView>();
            player = std::make_unique<QtMediaPlayer>();
            console = std::make_unique<frmMain>(web.get(), player.get(), appSettings);
            console->setTrayPresent([&trayIcon] { return trayIcon.isTrayAvailable(); });
            trayIcon.serve(*console);
            console->load();
        }
        return console.get();
    };

    modMain::Main({instanceLock, messageBoxes, process, cIniFile::shared(), appSettings,
                   QCoreApplication::applicationDirPath(), [&] {
                       check = std::make_unique<checkFrm>(sockets, resolver, echo, messageBoxes,
                                                          process, trayIcon, appSettings,
                                                          loadConsoleWindow);
                       check->showWindow();
                   }});
    return QApplication::exec();
}
