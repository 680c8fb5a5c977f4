#include "console/StatusPoll.h"
#include "console/TrayIcon.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeTray.h"
#include "platform/ProcessControl.h"
#include "platform/QtWebView.h"
#include "platform/WebEngineSetup.h"
#include "service/ServiceProcess.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {
const QString base = QStringLiteral("Quorvane珀薇兰 V1.01(版本 1.0.1)");
const QString consoleTitle = QStringLiteral("对话 - 珀薇兰客服台");
const QString loginTitle = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
const QString designedTitle = QStringLiteral("对话 - Quorvane 珀薇兰 v1.01");

// The page functions the service was asked to carry out, oldest first; asked without an event
// loop, so that nothing of the program runs meanwhile.
QStringList callsLogged(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {QStringLiteral("no connection")};
    socket.write("GET /test/log HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    QStringList calls;
    const QJsonObject log =
        QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    for (const QJsonValue &call : log[u"calls"].toArray())
        calls.append(call.toObject()[u"function"].toString());
    return calls;
}

// Ends nothing: notes the ending, and what the service had been asked by then.
class EndingProcess final : public IProcessControl
{
public:
    EndingProcess(const FakeTray &tray, quint16 port) : m_tray(tray), m_port(port) {}
    void exitNow(int code) override
    {
        exits.append(code);
        iconShownAtExit = m_tray.shown;
        callsAtExit = callsLogged(m_port);
    }
    QList<int> exits;
    bool iconShownAtExit = true;
    QStringList callsAtExit;

private:
    const FakeTray &m_tray;
    quint16 m_port;
};

// The console with its poll and the tray icon, wired as the program wires them, over the real
// browser.
struct Program
{
    Program(const AppSettings &given, quint16 port)
        : settings(given), web(boxes), window(&web, &player, settings),
          poll(
              window, settings, [this] { return window.isShownToOperator(); }, [] {}),
          process(tray, port), trayIcon(tray, boxes, process, [this] { return &window; })
    {
        trayIcon.add(QIcon(QStringLiteral(":/images/quorvane.png")));
        trayIcon.serve(window);
        trayIcon.markAlerts(poll, window, settings);
        trayIcon.watchSignOut(poll, window);
        trayIcon.showStatus(poll, window);
        window.load();
    }

    // The session of an earlier test of this process may still be there.
    void logIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            web.locationName() == loginTitle || web.locationName() == consoleTitle, 20000);
        if (web.locationName() == consoleTitle)
            return;
        // The title comes with the head; the form may still be on its way.
        web.view()->page()->runJavaScript(
            QStringLiteral("(function () { function go() {"
                           " document.getElementById('password').value = 'pw-for-the-test';"
                           " document.forms[0].submit(); }"
                           " if (document.readyState === 'loading')"
                           " document.addEventListener('DOMContentLoaded', go); else go(); })();"));
        QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), consoleTitle, 20000);
    }

    AppSettings settings;
    FakeMessageBoxes boxes;
    QtWebView web;
    FakeMediaPlayer player;
    frmMain window;
    StatusPoll poll;
    FakeTray tray;
    EndingProcess process;
    TrayIcon trayIcon;
};
} // namespace

// The tray's status and the way out against the stand-in service: the status the page names,
// 下线 and 上线 from the menu, 退出 going offline through the page before the end, and the
// service gone.
class tst_TrayOnService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitGoesOfflineFirst();
    void serviceGone();

private:
    ServiceProcess m_service;
    AppSettings m_settings;
};

void tst_TrayOnService::initTestCase()
{
    QVERIFY2(m_service.start(QByteArray("1001\t客服\tpw-for-the-test\n")),
             qPrintable(m_service.standardError()));
    m_settings.host = QStringLiteral("127.0.0.1:%1").arg(m_service.port());
    m_settings.systemID = 1001;
    m_settings.username = QStringLiteral("客服");
    m_settings.msgRing = QStringLiteral("0");
    m_settings.callRing = QStringLiteral("0");
}

void tst_TrayOnService::exitGoesOfflineFirst()
{
    Program program(m_settings, quint16(m_service.port()));
    FakeTray &tray = program.tray;
    QCOMPARE(tray.toolTip, base);
    program.logIn();
    QTRY_COMPARE_WITH_TIMEOUT(tray.toolTip, base + QStringLiteral(" - 在线"), 10000);

    program.window.downQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(tray.toolTip, base + QStringLiteral(" - 离线"), 10000);
    program.window.upQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(tray.toolTip, base + QStringLiteral(" - 在线"), 10000);
    const QStringList before{QStringLiteral("downQuorvane"), QStringLiteral("upQuorvane")};
    QCOMPARE(callsLogged(quint16(m_service.port())), before);

    program.window.exitQuorvane()->trigger();
    QCOMPARE(program.boxes.shown.size(), 1);
    QVERIFY(program.process.exits.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(program.process.exits, QList<int>{0}, 15000);
    QVERIFY(!program.process.iconShownAtExit);
    // The page went offline, and the service knew it, before the end.
    QCOMPARE(program.process.callsAtExit, before + QStringList{QStringLiteral("downQuorvane")});
}

// The service goes while the operator is online: the console waits to try again, and neither
// its title nor the tray claims a status; 退出 then ends at once.
void tst_TrayOnService::serviceGone()
{
    Program program(m_settings, quint16(m_service.port()));
    FakeTray &tray = program.tray;
    program.logIn();
    QTRY_VERIFY_WITH_TIMEOUT(program.window.pageCommandsEnabled(), 10000);
    program.window.upQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(tray.toolTip, base + QStringLiteral(" - 在线"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(program.window.windowTitle(),
                              QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"), 10000);

    m_service.process().terminate();
    QVERIFY(m_service.process().waitForFinished(5000));
    program.web.view()->page()->runJavaScript(QStringLiteral("location.reload();"));
    QTRY_VERIFY_WITH_TIMEOUT(program.window.msUntilRetry() >= 0, 20000);
    QCOMPARE(program.window.windowTitle(), designedTitle);
    QCOMPARE(tray.toolTip,
             base +
                 QStringLiteral(" - 无法连接服务\n正在自动重试,在此期间收不到访客的消息和呼叫。"));
    // Reads of the waiting page change nothing.
    QSignalSpy reads(&program.poll, &StatusPoll::pageRead);
    QTRY_VERIFY_WITH_TIMEOUT(reads.size() >= 2, 10000);
    QCOMPARE(program.window.windowTitle(), designedTitle);
    QCOMPARE(program.trayIcon.statusLook(), OperatorStatus::Look::NoService);

    program.window.exitQuorvane()->trigger();
    QCOMPARE(program.process.exits, QList<int>{0});
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_TrayOnService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayonservice.moc"
