#include "console/ConsolePageAddress.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

using LoadEnd = IWebView::LoadEnd;

// The console window over a fake page: a console page that could not be had is tried again
// with a growing pause behind a waiting page of the program's own, and a page that loaded is
// left alone.
class tst_LoadRetry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unreachableIsTriedAgain_data();
    void unreachableIsTriedAgain();
    void pausesGrowAndStartAfresh();
    void otherFailuresAreLeftAlone();
    void loadedPageIsNeverRetried();
    void retryNowOnlyWhileWaiting();

private:
    // The one console address, and a form sent to the service.
    QUrl console() const;
    QUrl loginForm() const { return QUrl(QStringLiteral("http://localhost:17480/soft/login")); }

    AppSettings m_settings;
    FakeWebView *m_web = nullptr;
    FakeMediaPlayer *m_player = nullptr;
    frmMain *m_window = nullptr;
};

QUrl tst_LoadRetry::console() const
{
    return consolePageAddress(m_settings.host, m_settings.systemID, m_settings.username);
}

void tst_LoadRetry::init()
{
    m_settings = AppSettings();
    m_settings.host = QStringLiteral("localhost:17480");
    m_settings.systemID = 1234;
    m_settings.username = QStringLiteral("客服");
    m_web = new FakeWebView;
    m_player = new FakeMediaPlayer;
    m_window = new frmMain(m_web, m_player, m_settings);
    m_window->load();
    QCOMPARE(m_web->navigated, QList<QUrl>{console()});
}

void tst_LoadRetry::cleanup()
{
    delete m_window;
    delete m_web;
    delete m_player;
}

void tst_LoadRetry::unreachableIsTriedAgain_data()
{
    QTest::addColumn<bool>("form");
    QTest::newRow("console page") << false;
    QTest::newRow("login form sent") << true;
}

void tst_LoadRetry::unreachableIsTriedAgain()
{
    QFETCH(bool, form);
    QCOMPARE(m_window->msUntilRetry(), -1);
    const QTime before = QTime::currentTime();
    m_web->endLoad(form ? loginForm() : console(), LoadEnd::Unreachable);

    // The waiting page says what is wrong and when the next try is.
    QCOMPARE(m_web->plainPages.size(), 1);
    const QString page = m_web->plainPages.first();
    QVERIFY(page.contains(QStringLiteral("暂时无法连接到客服服务")));
    const QRegularExpressionMatch when =
        QRegularExpression(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)（2 秒后）")).match(page);
    QVERIFY2(when.hasMatch(), qPrintable(page));
    const QTime next = QTime::fromString(when.captured(1), QStringLiteral("HH:mm:ss"));
    const int off = qAbs(before.addMSecs(2000).secsTo(next));
    QVERIFY2(off <= 1 || off >= 86399, qPrintable(when.captured(1))); // midnight between
    const qint64 left = m_window->msUntilRetry();
    QVERIFY2(left > 1000 && left <= 2000, qPrintable(QString::number(left)));

    // The console page's own address, never the form again, and nothing reloaded.
    QTRY_COMPARE_WITH_TIMEOUT(m_web->navigated.size(), 2, 5000);
    QCOMPARE(m_web->navigated.last(), console());
    QCOMPARE(m_web->reloads, 0);
    QCOMPARE(m_window->msUntilRetry(), 0);

    // The try brings the page back: the waiting is over.
    m_web->endLoad(console(), LoadEnd::Loaded);
    QCOMPARE(m_window->msUntilRetry(), -1);
    QCOMPARE(m_web->plainPages.size(), 1);
}

void tst_LoadRetry::pausesGrowAndStartAfresh()
{
    const QList<qint64> expected = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (int i = 0; i < expected.size(); ++i) {
        m_web->endLoad(console(), LoadEnd::Unreachable);
        const qint64 left = m_window->msUntilRetry();
        QVERIFY2(left > expected[i] - 1000 && left <= expected[i],
                 qPrintable(QStringLiteral("try %1: %2 ms").arg(i).arg(left)));
        QVERIFY(m_web->plainPages.last().contains(
            QStringLiteral("（%1 秒后）").arg(expected[i] / 1000)));
        // Woken, as when the network is back: the try is made at once.
        m_window->retryLoadNow();
        QCOMPARE(m_web->navigated.size(), i + 2);
        QCOMPARE(m_web->navigated.last(), console());
    }
    m_web->endLoad(console(), LoadEnd::Loaded);
    m_web->endLoad(console(), LoadEnd::Unreachable);
    const qint64 left = m_window->msUntilRetry();
    QVERIFY2(left > 1000 && left <= 2000, qPrintable(QString::number(left)));
}

void tst_LoadRetry::otherFailuresAreLeftAlone()
{
    // The service answered, only not with the page: the engine's page stays, nothing retries.
    m_web->endLoad(console(), LoadEnd::OtherFailure);
    QCOMPARE(m_window->msUntilRetry(), -1);
    QVERIFY(m_web->plainPages.isEmpty());

    // The same while waiting ends the waiting.
    m_web->endLoad(console(), LoadEnd::Unreachable);
    m_window->retryLoadNow();
    m_web->endLoad(console(), LoadEnd::OtherFailure);
    QCOMPARE(m_window->msUntilRetry(), -1);
    m_window->retryLoadNow();
    QCOMPARE(m_web->navigated.size(), 2);
}

void tst_LoadRetry::loadedPageIsNeverRetried()
{
    m_web->endLoad(console(), LoadEnd::Loaded);
    m_window->retryLoadNow();
    QCOMPARE(m_window->msUntilRetry(), -1);
    QCOMPARE(m_web->navigated.size(), 1);
    QCOMPARE(m_web->reloads, 0);
    QVERIFY(m_web->plainPages.isEmpty());
}

void tst_LoadRetry::retryNowOnlyWhileWaiting()
{
    m_web->endLoad(console(), LoadEnd::Unreachable);
    m_window->retryLoadNow();
    QCOMPARE(m_web->navigated.size(), 2);
    // A try is under way: a second wake-up does not pile another on it.
    m_window->retryLoadNow();
    m_window->retryLoadNow();
    QCOMPARE(m_web->navigated.size(), 2);
    QCOMPARE(m_window->msUntilRetry(), 0);
}

QTEST_MAIN(tst_LoadRetry)
#include "tst_loadretry.moc"
