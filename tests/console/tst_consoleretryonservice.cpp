#include "console/LoadRetry.h"
#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/WebEngineSetup.h"
#include "support/SinkRecorder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

namespace {
const QString consoleTitle = QStringLiteral("对话 - 珀薇兰客服台");
const QString loginTitle = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
const QString waitingTitle = QStringLiteral("无法连接 - Quorvane 珀薇兰 v1.01");
const QString operatorName = QStringLiteral("客服");
constexpr double heardLevel = 0.05;
// What a try may take on top of its pause on a busy machine: the load itself.
constexpr int loadMarginMs = 10000;
} // namespace

// The real console window and browser against the stand-in service that is not there when
// the console starts and goes away while it runs: the console waits on its own page, comes
// back by itself within the pause then due, and the alerts work again afterwards.
class tst_ConsoleRetryOnService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void failureKinds_data();
    void failureKinds();
    void comesBackByItself();
    void silentOrSlowService_data();
    void silentOrSlowService();

private:
    void startService();
    void stopService();
    void backWithinPause(QtWebView &web, frmMain &window);
    void logIn(QtWebView &web);
    QJsonObject post(const QString &path, const QJsonObject &body);

    QTemporaryDir m_dir;
    QProcess m_service;
    QString m_host;
    QNetworkAccessManager m_network;
    AppSettings m_settings;
};

void tst_ConsoleRetryOnService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QDir assets(QStringLiteral(QUORVANE_SOURCE_DIR "/assets"));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("ring")));
    for (const QString &name : QDir(assets.filePath(QStringLiteral("ring"))).entryList(QDir::Files))
        QVERIFY(QFile::copy(assets.filePath(QStringLiteral("ring/") + name),
                            m_dir.filePath(QStringLiteral("ring/") + name)));
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QFile accounts(m_dir.filePath(QStringLiteral("accounts")));
    QVERIFY(accounts.open(QIODevice::WriteOnly));
    accounts.write(QStringLiteral("1001\t%1\tpw-for-the-test\n").arg(operatorName).toUtf8());
    // The service refuses an accounts file that others may write, whatever the umask.
    QVERIFY(accounts.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    accounts.close();

    // A port nobody listens on now, for the service to take later.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    m_host = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    m_settings.host = m_host;
    m_settings.systemID = 1001;
    m_settings.username = operatorName;
    m_settings.msgRing = QStringLiteral("0");
    m_settings.callRing = QStringLiteral("0");
}

void tst_ConsoleRetryOnService::cleanup()
{
    stopService();
}

void tst_ConsoleRetryOnService::startService()
{
    m_service.start(QStringLiteral(QUORVANE_SERVICE_BIN),
                    {QStringLiteral("--listen"), m_host, QStringLiteral("--accounts"),
                     m_dir.filePath(QStringLiteral("accounts")), QStringLiteral("--test-control")});
    QVERIFY(m_service.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_service.peek(200).contains("listening on"), 10000);
    m_service.readAll();
}

void tst_ConsoleRetryOnService::stopService()
{
    if (m_service.state() == QProcess::NotRunning)
        return;
    m_service.terminate();
    QVERIFY(m_service.waitForFinished(5000));
}

QJsonObject tst_ConsoleRetryOnService::post(const QString &path, const QJsonObject &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://") + m_host + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson());
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

void tst_ConsoleRetryOnService::logIn(QtWebView &web)
{
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), loginTitle, 20000);
    // The title comes with the head; the form may still be on its way.
    web.view()->page()->runJavaScript(
        QStringLiteral("(function () { function go() {"
                       " document.getElementById('password').value = 'pw-for-the-test';"
                       " document.forms[0].submit(); }"
                       " if (document.readyState === 'loading')"
                       " document.addEventListener('DOMContentLoaded', go); else go(); })();"));
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), consoleTitle, 20000);
}

// Called right after the service started: the page it serves is there within the pause the
// console was waiting out, and the waiting is over.
void tst_ConsoleRetryOnService::backWithinPause(QtWebView &web, frmMain &window)
{
    const qint64 due = window.msUntilRetry();
    qInfo("service back; next try in %lld ms", due);
    QVERIFY(due >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), loginTitle, int(due) + loadMarginMs);
    // The engine reports the load's end a moment after the title.
    QTRY_COMPARE_WITH_TIMEOUT(window.msUntilRetry(), -1, loadMarginMs);
}

void tst_ConsoleRetryOnService::failureKinds_data()
{
    QTest::addColumn<int>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<IWebView::LoadEnd>("end");
    using Info = QWebEngineLoadingInfo;
    const auto unreachable = IWebView::LoadEnd::Unreachable;
    const auto other = IWebView::LoadEnd::OtherFailure;
    QTest::newRow("refused") << int(Info::ConnectionErrorDomain) << -102 << unreachable;
    QTest::newRow("name not resolved") << int(Info::ConnectionErrorDomain) << -105 << unreachable;
    QTest::newRow("unreachable") << int(Info::ConnectionErrorDomain) << -109 << unreachable;
    QTest::newRow("connect timed out") << int(Info::ConnectionErrorDomain) << -118 << unreachable;
    QTest::newRow("timed out") << int(Info::InternalErrorDomain) << -7 << unreachable;
    QTest::newRow("network changed") << int(Info::InternalErrorDomain) << -21 << unreachable;
    QTest::newRow("dns") << int(Info::DnsErrorDomain) << -800 << unreachable;
    QTest::newRow("empty answer") << int(Info::HttpErrorDomain) << -324 << unreachable;
    QTest::newRow("500") << int(Info::HttpStatusCodeDomain) << 500 << unreachable;
    QTest::newRow("503") << int(Info::HttpStatusCodeDomain) << 503 << unreachable;
    QTest::newRow("599") << int(Info::HttpStatusCodeDomain) << 599 << unreachable;
    QTest::newRow("404") << int(Info::HttpStatusCodeDomain) << 404 << other;
    QTest::newRow("403") << int(Info::HttpStatusCodeDomain) << 403 << other;
    QTest::newRow("unsafe port") << int(Info::HttpErrorDomain) << -312 << other;
    QTest::newRow("certificate") << int(Info::CertificateErrorDomain) << -202 << other;
    QTest::newRow("internal failure") << int(Info::InternalErrorDomain) << -2 << other;
}

void tst_ConsoleRetryOnService::failureKinds()
{
    QFETCH(int, domain);
    QFETCH(int, code);
    QFETCH(IWebView::LoadEnd, end);
    QCOMPARE(QtWebView::failureKind(QWebEngineLoadingInfo::ErrorDomain(domain), code), end);
}

void tst_ConsoleRetryOnService::comesBackByItself()
{
    QtMessageBoxes boxes;
    QtWebView web(boxes);
    QtMediaPlayer player;
    frmMain window(&web, &player, m_settings);
    connect(&web, &IWebView::pageHung, &web, &IWebView::rendererCrashed);
    QStringList popups;
    StatusPoll poll(
        window, m_settings, [&window] { return window.isShownToOperator(); },
        [&] { popups.append(m_settings.lastMessage); });

    // The service is not there at the start: the console waits on its own page, and says so.
    QSignalSpy waiting(&window, &frmMain::waitingToRetry);
    QElapsedTimer sinceStart;
    sinceStart.start();
    window.load();
    window.showConsole();
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), waitingTitle, 20000);
    QVERIFY(window.msUntilRetry() >= 0);
    QVERIFY(waiting.count() >= 1);
    QCOMPARE(web.view()->url().scheme(), QStringLiteral("data"));

    // It starts ten seconds later.
    QTest::qWait(int(qMax<qint64>(0, 10000 - sinceStart.elapsed())));
    QVERIFY(window.msUntilRetry() >= 0);
    startService();
    backWithinPause(web, window);
    const qsizetype waitsBefore = waiting.count();
    logIn(web);
    QCOMPARE(waiting.count(), waitsBefore);

    // Stopped while the console runs, and the page goes to load something meanwhile.
    stopService();
    web.view()->page()->runJavaScript(QStringLiteral("location.reload();"));
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), waitingTitle, 20000);
    QVERIFY(window.msUntilRetry() >= 0);
    // Let it fail a few times, so that the pause has grown.
    QTRY_VERIFY_WITH_TIMEOUT(window.msUntilRetry() > 4000, 30000);
    startService();
    backWithinPause(web, window);
    logIn(web);

    // A visitor's message after that is heard and shown, the console hidden.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    SinkRecorder recorder(m_dir.filePath(QStringLiteral("sink.wav")));
    QVERIFY(recorder.waitFor(0.3));
    post(QStringLiteral("/test/visitor/message"),
         {{"line", 1001}, {"text", QStringLiteral("服务回来了吗？")}});
    QTRY_COMPARE_WITH_TIMEOUT(popups.size(), 1, 10000);
    QCOMPARE(popups.first(), QStringLiteral("服务回来了吗？"));
    QCOMPARE(player.url(), QStringLiteral("ring/1.wav"));
    QVERIFY(recorder.waitFor(2.5));
    const double level = recorder.loudest();
    qInfo("message sound on the sink: %.4f", level);
    QVERIFY2(level > heardLevel, qPrintable(QString::number(level)));

    // The service goes again: the waiting page has no s or m, yet no visitor wrote, so the
    // message alert stored before must not sound again, tick after tick.
    stopService();
    web.view()->page()->runJavaScript(QStringLiteral("location.reload();"));
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), waitingTitle, 20000);
    SinkRecorder outage(m_dir.filePath(QStringLiteral("outage.wav")));
    QVERIFY(outage.waitFor(5));
    qInfo("during the outage: %.4f", outage.loudest());
    QCOMPARE(popups.size(), 1);
    QVERIFY2(outage.loudest() < 0.01, qPrintable(QString::number(outage.loudest())));
    QCOMPARE(m_settings.lastStatus, qint16(1));
}

void tst_ConsoleRetryOnService::silentOrSlowService_data()
{
    QTest::addColumn<int>("answerAfterMs"); // -1: never
    QTest::newRow("takes the connection, never answers") << -1;
    QTest::newRow("answers after 4 s") << 4000;
}

// A service that takes the connection and says nothing keeps the first load going for
// minutes: the way out works all the while, and the try counts as failed after the bound,
// on to the waiting page and the next try. One that only answers slowly is waited for.
void tst_ConsoleRetryOnService::silentOrSlowService()
{
    QFETCH(int, answerAfterMs);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    int connections = 0;
    const QByteArray body =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                       "<title>登陆 - 慢的服务</title></head><body>登陆</body></html>")
            .toUtf8();
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            if (answerAfterMs < 0)
                continue; // held open, never read from or answered
            QTimer::singleShot(answerAfterMs, socket, [socket, body] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    AppSettings settings = m_settings;
    settings.host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());

    QtMessageBoxes boxes;
    QtWebView web(boxes);
    QtMediaPlayer player;
    frmMain window(&web, &player, settings);
    QSignalSpy exits(&window, &frmMain::exitRequested);
    QSignalSpy waiting(&window, &frmMain::waitingToRetry);
    QElapsedTimer clock;
    clock.start();
    window.load();
    window.showConsole();

    // The way out, the settings and the about box at once; the page commands wait.
    QTRY_VERIFY_WITH_TIMEOUT(connections >= 1, 10000);
    QVERIFY(window.popMenu()->isEnabled());
    QVERIFY(!window.pageCommandsEnabled());
    QVERIFY(window.setQuorvane()->isEnabled() && window.aboutQuorvane()->isEnabled());
    window.exitQuorvane()->trigger();
    QCOMPARE(exits.size(), 1);

    if (answerAfterMs >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), QStringLiteral("登陆 - 慢的服务"),
                                  answerAfterMs + loadMarginMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.msUntilRetry(), -1, loadMarginMs);
        QCOMPARE(waiting.size(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), waitingTitle,
                              int(LoadRetry::firstLoadBoundMs) + loadMarginMs);
    const qint64 failedAfter = clock.elapsed();
    qInfo("silent service: the waiting page after %lld ms", failedAfter);
    QVERIFY(failedAfter >= LoadRetry::firstLoadBoundMs);
    QCOMPARE(waiting.size(), 1);
    QVERIFY(window.msUntilRetry() >= 0);
    // The next try comes after the pause, and it too is bounded.
    const int before = connections;
    QTRY_VERIFY_WITH_TIMEOUT(connections > before, 2000 + loadMarginMs);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), 2, int(LoadRetry::firstLoadBoundMs) + loadMarginMs);
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_ConsoleRetryOnService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_consoleretryonservice.moc"
