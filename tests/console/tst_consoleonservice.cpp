/*
 * Runs frmMain with the real browser view and media player against a ServiceProcess that
 * initTestCase starts with one operator account, then checks what the service recorded.
 * consoleSession logs in through the page's form, switches the status with the page commands, has
 * a visitor write while the window is hidden, and goes back to the login page. The service's
 * /test/log must then list exactly those three page commands, in order, each with the configured
 * line and username. m_web outlives the window built inside consoleSession and is only dropped in
 * cleanupTestCase.
 */
#include "console/frmMain.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/WebEngineSetup.h"
#include "service/ServiceProcess.h"
#include "support/JsonRequest.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {
const QString loginTitle = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
const QString consoleTitle = QStringLiteral("对话 - 珀薇兰客服台");
// The space and ampersand must reach the service intact: every logged call's username is compared
// with this string exactly.
const QString operatorName = QStringLiteral("客服 a&b");
} // namespace

// The console window against the stand-in service: log in, the console page, the page
// commands as the service sees them, sign-off.
class tst_ConsoleOnService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void consoleSession();

private:
    QJsonObject http(const QByteArray &method, const QString &path, const QJsonObject &body = {});
    PageSnapshot snapshot();
    void runScript(const QString &script);

    QTemporaryDir m_dir;
    ServiceProcess m_service;
    QString m_host;
    QNetworkAccessManager m_network;
    AppSettings m_settings;
    QtMessageBoxes m_boxes;
    std::unique_ptr<QtWebView> m_web;
};

void tst_ConsoleOnService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The service gets one tab-separated account line: system ID 1001, operatorName, and the
    // password the login form is filled with later. If it fails to start, its stderr is printed.
    QVERIFY2(
        m_service.start(QStringLiteral("1001\t%1\tpw-for-the-test\n").arg(operatorName).toUtf8()),
        qPrintable(m_service.standardError()));
    // Loopback on the port the service reports; used by the test's own requests and, through
    // m_settings, by the console.
    m_host = QStringLiteral("127.0.0.1:%1").arg(m_service.port());

    m_settings.host = m_host;
    m_settings.systemID = 1001;
    m_settings.username = operatorName;
}

void tst_ConsoleOnService::cleanupTestCase()
{
    m_web.reset();
}

QJsonObject tst_ConsoleOnService::http(const QByteArray &method, const QString &path,
                                       const QJsonObject &body)
{
    return jsonRequest(m_network, m_host, method, path, body);
}

PageSnapshot tst_ConsoleOnService::snapshot()
{
    // Waits up to 10 s for the view's asynchronous answer. Without one it returns a default
    // PageSnapshot, so the caller's comparison fails instead of the test hanging.
    std::optional<PageSnapshot> answer;
    m_web->takeSnapshot(this, [&answer](const PageSnapshot &s) { answer = s; });
    (void)QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000);
    return answer.value_or(PageSnapshot());
}

void tst_ConsoleOnService::runScript(const QString &script)
{
    m_web->view()->page()->runJavaScript(script);
}

void tst_ConsoleOnService::consoleSession()
{
    m_web = std::make_unique<QtWebView>(m_boxes);
    QtMediaPlayer player;
    frmMain window(m_web.get(), &player, m_settings);
    // The spy is made before load(), so the first load's completion cannot be missed.
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    window.load();
    window.showConsole();
    QVERIFY(complete.wait(20000));

    // The login page, and the console's own title as loading left it.
    QCOMPARE(m_web->locationName(), loginTitle);
    QCOMPARE(window.windowTitle(), loginTitle);
    QVERIFY(window.Timer1()->isActive());
    // There is no poll here; it would enable them now, the view idle.
    window.enablePageCommands();

    runScript(QStringLiteral("document.getElementById('password').value = 'pw-for-the-test';"
                             " document.forms[0].submit();"));
    QTRY_COMPARE_WITH_TIMEOUT(m_web->locationName(), consoleTitle, 20000);
    // QTRY takes a fresh snapshot until i reports this status. s must still be 0, since no visitor
    // has written yet.
    QTRY_COMPARE(snapshot().i, PageValue::text(QStringLiteral("在线")));
    QCOMPARE(snapshot().s, PageValue::number(0));

    // Each command is checked by its effect on i, and the service logs each one; the loop at the
    // end reads that log back.
    window.downQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(snapshot().i, PageValue::text(QStringLiteral("离线")), 10000);
    window.upQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(snapshot().i, PageValue::text(QStringLiteral("在线")), 10000);

    // While the console is hidden the page still follows the service.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    // Posted through the service's test control. The markup and entity must come back in m
    // verbatim, neither rendered nor unescaped, and s counts the one message.
    http("POST", QStringLiteral("/test/visitor/message"),
         {{"line", 1001}, {"text", QStringLiteral("你好 <b>&amp;")}});
    QTRY_COMPARE_WITH_TIMEOUT(snapshot().s, PageValue::number(1), 10000);
    QCOMPARE(snapshot().m, PageValue::text(QStringLiteral("你好 <b>&amp;")));

    window.showQuorvane()->trigger();
    window.changeQuorvane()->trigger();
    // changeQuorvane leads back to the login page. Only the title's prefix is checked, and the
    // window takes the fixed login title again.
    QTRY_VERIFY_WITH_TIMEOUT(m_web->locationName().startsWith(QStringLiteral("登陆")), 20000);
    QCOMPARE(window.windowTitle(), loginTitle);

    QStringList calls;
    for (const QJsonValue &call : http("GET", QStringLiteral("/test/log"))[u"calls"].toArray()) {
        const QJsonObject o = call.toObject();
        QCOMPARE(o[u"line"].toInt(), 1001);
        QCOMPARE(o[u"username"].toString(), operatorName);
        calls.append(o[u"function"].toString());
    }
    QCOMPARE(calls, (QStringList{"downQuorvane", "upQuorvane", "changeQuorvane"}));
}

// prepare runs before the QApplication is built. qExec then runs initTestCase, consoleSession and
// cleanupTestCase, in that order.
int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_ConsoleOnService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_consoleonservice.moc"
