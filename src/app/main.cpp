#include "app/CommandLine.h"
#include "app/modMain.h"
#include "away/AwayConsole.h"
#include "away/AwaySetup.h"
#include "away/AwayWatch.h"
#include "console/CallSign.h"
#include "console/ConnectivityWatch.h"
#include "console/MenuKey.h"
#include "console/StatusPoll.h"
#include "console/TrayIcon.h"
#include "console/frmMain.h"
#include "netcheck/checkFrm.h"
#include "netcheck/linux/CheckRoutes.h"
#include "platform/AssistiveTechnology.h"
#include "platform/FreedesktopNotice.h"
#include "platform/InstanceGuard.h"
#include "platform/KeyboardFocus.h"
#include "platform/LinuxEcho.h"
#include "platform/LinuxSocketLibrary.h"
#include "platform/ProcessControl.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtTray.h"
#include "platform/QtWebView.h"
#include "platform/SystemResolver.h"
#include "platform/WebEngineSetup.h"
#include "platform/WindowFront.h"
#include "popup/AlertNotice.h"
#include "popup/msg.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogOpener.h"
#include "settingsdlg/setTing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <functional>
#include <memory>

int main(int argc, char *argv[])
{
    // Asked from a terminal (usage, version, start at login): answered without a window, and
    // before the single-instance check, which would block behind a running program's box.
    if (argc >= 2) {
        QCoreApplication core(argc, argv);
        if (const auto answer = CommandLine::answer(QCoreApplication::arguments().mid(1),
                                                    QCoreApplication::applicationFilePath())) {
            QTextStream(answer->toStandardError ? stderr : stdout) << answer->text << Qt::endl;
            return answer->exitCode;
        }
    }

    WebEngineSetup::prepare();
    // A window cannot place itself under Wayland, and the popup must sit at the bottom right.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");

    QApplication app(argc, argv);
    // The desktop lists the tray icon by the application's name (a StatusNotifier host's Title
    // and Id); a display name would be added to every window's title instead.
    QCoreApplication::setApplicationName(TrayIcon::programName());
    // Asked of the session bus, which needs the application; the engine starts later.
    WebEngineSetup::exposePageWhen(AssistiveTechnology::listening());
    // The program lives in the tray: hiding or closing the last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own texts (an edit box's menu, standard buttons) in the program's language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    InstanceLock instanceLock;
    QtMessageBoxes messageBoxes;
    ProcessControl process;
    LinuxSocketLibrary sockets;
    SystemResolver resolver;
    LinuxEcho echo;
    CheckRoutes checkRoutes;
    QtTray tray;
    std::function<frmMain *()> loadConsoleWindow;
    TrayIcon trayIcon(tray, messageBoxes, process, [&] { return loadConsoleWindow(); });
    std::unique_ptr<QtWebView> web;
    std::unique_ptr<QtMediaPlayer> player;
    std::unique_ptr<frmMain> console;
    // Declared after what they use, so that they go first.
    std::unique_ptr<FreedesktopNotice> desktopNotice;
    std::unique_ptr<StatusPoll> poll;
    std::unique_ptr<CallSign> callSign;
    std::unique_ptr<SettingsDialogOpener> settingsDialog;
    std::unique_ptr<checkFrm> check;
    std::unique_ptr<ConnectivityWatch> connectivity;
    std::unique_ptr<AwayWatch> away;
    msg popup(appSettings, [&] { loadConsoleWindow()->showConsole(); });

    loadConsoleWindow = [&]() -> frmMain * {
        if (!console) {
            if (!web)
                web = std::make_unique<QtWebView>(messageBoxes);
            if (!player)
                player = std::make_unique<QtMediaPlayer>();
            console = std::make_unique<frmMain>(web.get(), player.get(), appSettings);
            console->setTrayPresent([&trayIcon] { return trayIcon.isTrayAvailable(); });
            trayIcon.serve(*console);
            frmMain *window = console.get();
            // A reader hears every alert: the popup announces itself as it comes up; a message
            // on the console, or an alert while the popup still shows an earlier one, is
            // announced from the console.
            auto *notice = new AlertNotice(window);
            new MenuKey(*window);
            poll = std::make_unique<StatusPoll>(
                *window, appSettings, [window] { return window->isShownToOperator(); },
                [&popup, notice] {
                    if (popup.isLoaded())
                        notice->announce(appSettings.lastMessage);
                    popup.showPopup();
                });
            desktopNotice = std::make_unique<FreedesktopNotice>();
            callSign = std::make_unique<CallSign>(
                *poll, *window, appSettings, [&popup](bool held) { popup.setHeld(held); },
                [&popup] { popup.showPopup(); }, [&trayIcon] { return trayIcon.isTrayAvailable(); },
                desktopNotice.get());
            QObject::connect(poll.get(), &StatusPoll::messageAlert, notice,
                             [notice](bool onConsole) {
                                 if (onConsole)
                                     notice->announce(appSettings.lastMessage);
                             });
            settingsDialog = std::make_unique<SettingsDialogOpener>(
                cIniFile::shared(), appSettings, QFileInfo(cIniFile::shared().iniFile()).path(),
                *player, messageBoxes, window);
            QObject::connect(window, &frmMain::settingsRequested, window,
                             [&settingsDialog] { settingsDialog->open(); });
            trayIcon.markAlerts(*poll, *window, appSettings);
            trayIcon.watchSignOut(*poll, *window);
            // Before the tray's status, so that the tray's next change carries the away line.
            if (appSettings.awayMinutes > 0) {
                away = std::make_unique<AwayWatch>(appSettings.awayMinutes, [] {
                    QElapsedTimer clock;
                    clock.start();
                    return clock.msecsSinceReference();
                });
                new AwayConsole(
                    *away, *poll, *window,
                    [&trayIcon](const QString &note, OperatorStatus::Look look) {
                        trayIcon.showAway(note, look);
                    },
                    [window](const QString &note) { window->setTitleNote(note); }, away.get());
                AwaySetup::addDesktopSources(*away);
            }
            trayIcon.showStatus(*poll, *window);
            // Only a console that waits to try again has use for the watch, and its network
            // backend costs the process some megabytes; most runs never need it.
            QObject::connect(window, &frmMain::waitingToRetry, window, [&connectivity, window] {
                if (connectivity)
                    return;
                connectivity = std::make_unique<ConnectivityWatch>();
                QObject::connect(connectivity.get(), &ConnectivityWatch::mayBeReachable, window,
                                 &frmMain::retryLoadNow);
            });
            console->load();
        }
        return console.get();
    };

    // The first start asks for the operator's own account before the check goes out with the
    // shipped one; the dialog previews through the player the console takes over later.
    auto askOwnAccount = [&](std::function<void()> then) {
        if (!player)
            player = std::make_unique<QtMediaPlayer>();
        auto *dialog = new setTing(cIniFile::shared(), appSettings,
                                   QFileInfo(cIniFile::shared().iniFile()).path(), *player,
                                   messageBoxes, QIcon(QStringLiteral(":/images/quorvane.png")));
        dialog->setFirstStart();
        dialog->load();
        QObject::connect(dialog, &QDialog::finished, dialog, [then = std::move(then)] { then(); });
        WindowFront::forOperator(dialog);
    };

    modMain::Main(
        {instanceLock, messageBoxes, process, cIniFile::shared(), appSettings,
         QCoreApplication::applicationDirPath(),
         [&] {
             checkFrm::HandOver handOver;
             handOver.addTrayIcon = [&](const QIcon &icon) { trayIcon.add(icon); };
             handOver.removeTrayIconAndEnd = [&] { trayIcon.removeAndEnd(); };
             handOver.loadConsole = [&] { loadConsoleWindow(); };
             handOver.showConsole = [&] { loadConsoleWindow()->showConsole(); };
             // The engine takes a while to start; it does so in the console's own
             // view while the check runs, and the console takes that view over.
             handOver.prepareConsole = [&] {
                 if (!web) {
                     web = std::make_unique<QtWebView>(messageBoxes);
                     web->startEngine();
                 }
             };
             check = std::make_unique<checkFrm>(sockets, resolver, echo, messageBoxes, process,
                                                std::move(handOver), appSettings);
             check->useRoutes(checkRoutes.routes());
             check->showWindow();
         },
         askOwnAccount,
         // A later start asks for the console; before it, the window that is up.
         [&] {
             QWidget *up = QApplication::activeModalWidget();
             if (!up && check && check->isVisible()) {
                 check->showWindow();
                 up = check.get();
             } else if (!up && console) {
                 console->showConsole();
                 return;
             }
             // The first start's settings dialog, before any of them.
             for (QWidget *window : QApplication::topLevelWidgets()) {
                 if (!up && window->isVisible() &&
                     (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog))
                     up = window;
             }
             WindowFront::forOperator(up);
             KeyboardFocus::takeForOperator(up);
         }});
    return QApplication::exec();
}
