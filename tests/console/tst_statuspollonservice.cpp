#include "console/StatusPoll.h"
#include "console/frmMain.h"
#include "platform/QtMediaPlayer.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/WebEngineSetup.h"
#include "service/ServiceProcess.h"
#include "support/JsonRequest.h"
#include "support/SinkRecorder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

const QString consoleTitle = QStringLiteral("对话 - 珀薇兰客服台");
const QString operatorName = QStringLiteral("客服 a&b");
// A clearly heard alert; silence on the null sink measures 0.
constexpr double heardLevel = 0.05;
constexpr double silentLevel = 0.005;

} // namespace

// The poll wired to the real console window, browser and player against the stand-in
// service: a visitor's message is heard and shown while the console is hidden, a call
// rings until it is answered and then falls silent, and the title follows the operator's
// status.
class tst_StatusPollOnService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void alertsEndToEnd();

private:
    QJsonObject http(const QByteArray &method, const QString &path, const QJsonObject &body = {});
    QString title(const char *own, const char *status) const;
    QString recording() const { return m_dir.filePath(QStringLiteral("sink.wav")); }

    QTemporaryDir m_dir;
    ServiceProcess m_service;
    QString m_host;
    QNetworkAccessManager m_network;
    AppSettings m_settings;
};

void tst_StatusPollOnService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sound addresses are relative to the working folder, as beside the program.
    const QDir assets(QStringLiteral(QUORVANE_SOURCE_DIR "/assets"));
    for (const QString &sub : {QStringLiteral("ring"), QStringLiteral("mp3")}) {
        QVERIFY(QDir(m_dir.path()).mkpath(sub));
        for (const QString &name : QDir(assets.filePath(sub)).entryList(QDir::Files))
            QVERIFY(
                QFile::copy(assets.filePath(sub + '/' + name), m_dir.filePath(sub + '/' + name)));
    }
    QVERIFY(QDir::setCurrent(m_dir.path()));

    QVERIFY2(
        m_service.start(QStringLiteral("1001\t%1\tpw-for-the-test\n").arg(operatorName).toUtf8()),
        qPrintable(m_service.standardError()));
    m_host = QStringLiteral("127.0.0.1:%1").arg(m_service.port());

    m_settings.host = m_host;
    m_settings.systemID = 1001;
    m_settings.username = operatorName;
    m_settings.msgRing = QStringLiteral("0");
    m_settings.callRing = QStringLiteral("1");
}

QJsonObject tst_StatusPollOnService::http(const QByteArray &method, const QString &path,
                                          const QJsonObject &body)
{
    return jsonRequest(m_network, m_host, method, path, body);
}

QString tst_StatusPollOnService::title(const char *own, const char *status) const
{
    return StatusTick::titlePrefix + QString::fromUtf8(own) + QStringLiteral(" - ") +
           QString::fromUtf8(status);
}

void tst_StatusPollOnService::alertsEndToEnd()
{
    QtMessageBoxes boxes;
    QtWebView web(boxes);
    QtMediaPlayer player;
    frmMain window(&web, &player, m_settings);
    connect(&web, &IWebView::pageHung, &web, &IWebView::rendererCrashed);
    QStringList popups;
    StatusPoll poll(
        window, m_settings, [&window] { return window.isVisible() && !window.isMinimized(); },
        [&] { popups.append(m_settings.lastMessage); });
    QSignalSpy changes(&player, &IMediaPlayer::mediaChange);

    QSignalSpy complete(&web, &IWebView::downloadComplete);
    window.load();
    window.showConsole();
    QVERIFY(complete.wait(20000));
    web.view()->page()->runJavaScript(
        QStringLiteral("document.getElementById('password').value = 'pw-for-the-test';"
                       " document.forms[0].submit();"));
    QTRY_COMPARE_WITH_TIMEOUT(web.locationName(), consoleTitle, 20000);
    // The title follows the operator's status; no alert on a quiet page.
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), title("在线", "正常"), 10000);
    QVERIFY(window.pageCommandsEnabled());
    QVERIFY(popups.isEmpty());

    // A visitor's message while the console is hidden: heard, and the popup shows it.
    QVERIFY(!window.close());
    QVERIFY(!window.isVisible());
    {
        SinkRecorder recorder(recording());
        QVERIFY(recorder.waitFor(0.3));
        http("POST", QStringLiteral("/test/visitor/message"),
             {{"line", 1001}, {"text", QStringLiteral("你好，请问 <b>在吗</b>？")}});
        QTRY_COMPARE_WITH_TIMEOUT(popups.size(), 1, 10000);
        QCOMPARE(popups.first(), QStringLiteral("你好，请问 <b>在吗</b>？"));
        QCOMPARE(m_settings.lastStatus, qint16(1));
        QCOMPARE(player.url(), QStringLiteral("ring/1.wav"));
        QCOMPARE(player.tag(), QStringLiteral("msg"));
        QVERIFY(recorder.waitFor(2.5));
        const double level = recorder.loudest();
        qInfo("message sound on the sink: %.4f", level);
        QVERIFY2(level > heardLevel, qPrintable(QString::number(level)));
    }
    QVERIFY(!window.isVisible());
    QCOMPARE(window.windowTitle(), title("在线", "您有新信息"));

    // The console up again, the title follows the operator going offline and back.
    window.showQuorvane()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.downQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), title("离线", "您有新信息"), 10000);
    window.upQuorvane()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), title("在线", "您有新信息"), 10000);

    // A call rings again and again, in every stretch of the recording, until answered.
    {
        SinkRecorder recorder(recording());
        QVERIFY(recorder.waitFor(0.3));
        http("POST", QStringLiteral("/test/visitor/call"), {{"line", 1001}});
        QTRY_COMPARE_WITH_TIMEOUT(popups.size(), 2, 10000);
        QCOMPARE(popups.last(), QStringLiteral("访客 2 正在呼叫您"));
        QCOMPARE(player.url(), QStringLiteral("mp3/2.mp3"));
        QCOMPARE(player.tag(), QStringLiteral("call"));
        QCOMPARE(window.windowTitle(), title("在线", "有客户呼叫"));
        const int changesAtRing = int(changes.size());
        // mp3/2.mp3 lasts about 3 s: each end starts it again.
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() - changesAtRing >= 3, 20000);
        QVERIFY(recorder.waitFor(10.5));
        for (int stretch = 0; stretch < 3; ++stretch) {
            const double level = recorder.loudest(1.5 + 3 * stretch, 3);
            qInfo("call sound, seconds %.1f to %.1f: %.4f", 1.5 + 3 * stretch, 4.5 + 3 * stretch,
                  level);
            QVERIFY2(level > heardLevel, qPrintable(QString::number(level)));
        }
    }

    // Answered: status 3 stops the ring, and it stays silent.
    web.view()->page()->runJavaScript(QStringLiteral("document.getElementById('answer').click();"));
    QTRY_COMPARE_WITH_TIMEOUT(m_settings.lastStatus, qint16(3), 10000);
    QCOMPARE(window.windowTitle(), title("在线", "呼叫已接通"));
    QVERIFY(player.tag() != QStringLiteral("call"));
    {
        SinkRecorder recorder(recording());
        QVERIFY(recorder.waitFor(5));
        const double level = recorder.loudest();
        qInfo("after the call was answered: %.4f", level);
        QVERIFY2(level < silentLevel, qPrintable(QString::number(level)));
    }

    // A later sound, as the settings dialog previews one, plays once.
    {
        SinkRecorder recorder(recording());
        QVERIFY(recorder.waitFor(0.3));
        player.setUrl(QStringLiteral("ring/2.wav"));
        QVERIFY(recorder.waitFor(4.5));
        const double once = recorder.loudest(0, 2);
        const double after = recorder.loudest(2.5, 2);
        qInfo("preview: %.4f, then %.4f", once, after);
        QVERIFY2(once > heardLevel, qPrintable(QString::number(once)));
        QVERIFY2(after < silentLevel, qPrintable(QString::number(after)));
    }
    QCOMPARE(popups.size(), 2);
}

int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_StatusPollOnService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statuspollonservice.moc"
