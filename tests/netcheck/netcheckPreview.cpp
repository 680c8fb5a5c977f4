// Shows the check window over fakes, so that it can be looked at and photographed:
//   netcheckPreview failing   attempts that keep failing (20 further attempts, slow echoes)
//   netcheckPreview timeout   one attempt that fails, then the time-out line
// The quit button ends it; so does a minute.

#include "console/TrayIcon.h"
#include "fakes/FakeEcho.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "fakes/FakeTray.h"
#include "netcheck/checkFrm.h"
#include "platform/ProcessControl.h"
#include "settings/modQuorvane.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("failing");

    AppSettings settings;
    settings.host = QStringLiteral("localhost:17480");
    settings.intCheckCount = mode == QLatin1String("timeout") ? 0 : 20;
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    resolver.addresses = {FakeResolver::address(QStringLiteral("127.0.0.1"))};
    FakeEcho echo;
    echo.status = EchoStatus::TimedOut;
    echo.whileSending = [](const EchoRequest &) { QThread::msleep(500); };
    FakeMessageBoxes boxes;
    ProcessControl process;
    FakeTray tray;
    TrayIcon trayIcon(tray, boxes, process, [] { return nullptr; });

    checkFrm::HandOver handOver;
    handOver.addTrayIcon = [&trayIcon](const QIcon &icon) { trayIcon.add(icon); };
    handOver.removeTrayIconAndEnd = [&trayIcon] { trayIcon.removeAndEnd(); };
    checkFrm window(sockets, resolver, echo, boxes, process, std::move(handOver), settings);
    window.showWindow();
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
