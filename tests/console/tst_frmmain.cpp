#include "console/ConsolePageAddress.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The console window with a fake page and a fake player: what it shows, how it loads and
// how it forwards the menu.
class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void asDesigned();
    void load();
    void outerSizeAndPlace();
    void downloadCompleteStartsTimer1();
    void pageCommandsForwardByName();
    void showAndHideEntries();
    void trayEntriesAreSignals();
    void closeOnlyHides();
    void rendererCrashReloadsWithinBudget();

private:
    AppSettings m_settings;
    FakeWebView *m_web = nullptr;
    FakeMediaPlayer *m_player = nullptr;
    frmMain *m_window = nullptr;
};

void tst_frmMain::init()
{
    m_settings = AppSettings();
    m_settings.host = QStringLiteral("localhost:17480");
    m_settings.systemID = 1234;
    m_settings.username = QStringLiteral("客服 a&b=c");
    m_web = new FakeWebView;
    m_player = new FakeMediaPlayer;
    m_window = new frmMain(m_web, m_player, m_settings);
}

void tst_frmMain::cleanup()
{
    delete m_window;
    delete m_web;
    delete m_player;
}

void tst_frmMain::asDesigned()
{
    frmMain &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("对话 - Quorvane 珀薇兰 v1.01"));
    QCOMPARE(w.WB(), m_web);
    QCOMPARE(w.WM(), m_player);
    QCOMPARE(m_web->widget()->parentWidget(), &w);
    QVERIFY(m_web->navigated.isEmpty());

    QCOMPARE(w.Timer1()->interval(), 1000);
    QVERIFY(!w.Timer1()->isActive());
    QVERIFY(w.statusText().isEmpty());

    QMenu *menu = w.popMenu();
    QCOMPARE(menu->title(), QStringLiteral("Quorvane管理(&S)"));
    QVERIFY(!menu->isEnabled());
    // A pop-up menu only: the window shows no menu bar.
    QVERIFY(w.findChildren<QMenuBar *>().isEmpty());

    const QStringList expected = {
        "upQuorvane:上线(&U)",           "downQuorvane:下线(&D)",
        "changeQuorvane:注销(&C)",       "-",
        "showQuorvane:显示对话窗口(&V)", "hideQuorvane:隐藏对话窗口(&H)",
        "setQuorvane:设置(&S)",          "-",
        "aboutQuorvane:关于(&A)",        "exitQuorvane:退出(&Q)",
    };
    QStringList entries;
    for (const QAction *a : menu->actions())
        entries.append(a->isSeparator() ? QStringLiteral("-") : a->objectName() + ':' + a->text());
    QCOMPARE(entries, expected);
    QCOMPARE(w.upQuorvane(), menu->actions().at(0));
    QCOMPARE(w.exitQuorvane(), menu->actions().at(9));

    const Qt::WindowFlags flags = w.windowFlags();
    QCOMPARE(w.windowType(), Qt::Window); // a normal window, so it has a taskbar button
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
}

void tst_frmMain::load()
{
    frmMain &w = *m_window;
    w.load();
    QCOMPARE(w.windowTitle(), QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
    QCOMPARE(m_web->navigated,
             QList<QUrl>{consolePageAddress(m_settings.host, 1234, m_settings.username)});
    QCOMPARE(m_web->navigated.first().toEncoded(),
             QByteArray("http://localhost:17480/soft/?line=1234&username="
                        "%E5%AE%A2%E6%9C%8D%20a%26b%3Dc"));
    QCOMPARE(w.statusText(), (QStringList{"正常", "您有新信息", "有客户呼叫", "呼叫已接通"}));
    // Nothing runs before the first page is there, and the window stays hidden.
    QVERIFY(!w.Timer1()->isActive());
    QVERIFY(!w.popMenu()->isEnabled());
    QVERIFY(!w.isVisible());
    QCOMPARE(m_web->widget()->geometry(), QRect(-8, -6, 627, 445));
}

void tst_frmMain::outerSizeAndPlace()
{
    frmMain &w = *m_window;
    w.load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The designed 8940 x 6540 twips are what a person sees, frame included.
    QTRY_COMPARE(w.frameGeometry().size(), QSize(596, 436));
    QVERIFY(w.height() < 436);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY((w.frameGeometry().center() - area.center()).manhattanLength() <= 2);
    QCOMPARE(m_web->widget()->geometry(), QRect(-8, -6, 627, 445));

    // Hidden and shown again, it keeps its size and place.
    const QRect before = w.frameGeometry();
    w.hide();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.frameGeometry(), before);
}

void tst_frmMain::downloadCompleteStartsTimer1()
{
    frmMain &w = *m_window;
    QSignalSpy ticks(&w, &frmMain::timer1Tick);
    w.load();
    QVERIFY(!w.Timer1()->isActive());
    m_web->finishLoad();
    QVERIFY(w.Timer1()->isActive());
    QVERIFY(ticks.wait(3000));

    // Later pages (a failed one included: it completes too) keep it on, without
    // restarting its second.
    const int remaining = w.Timer1()->remainingTime();
    QTest::qWait(50);
    m_web->finishLoad();
    QVERIFY(w.Timer1()->isActive());
    QVERIFY(w.Timer1()->remainingTime() < remaining);
}

void tst_frmMain::pageCommandsForwardByName()
{
    frmMain &w = *m_window;
    w.load();
    w.upQuorvane()->trigger();
    w.downQuorvane()->trigger();
    w.changeQuorvane()->trigger();
    QCOMPARE(m_web->called, (QStringList{"upQuorvane", "downQuorvane", "changeQuorvane"}));
    QCOMPARE(m_web->navigated.size(), 1);
}

void tst_frmMain::showAndHideEntries()
{
    frmMain &w = *m_window;
    w.load();
    w.showQuorvane()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.isModal());
    w.hideQuorvane()->trigger();
    QVERIFY(!w.isVisible());
    w.showQuorvane()->trigger();
    QVERIFY(w.isVisible());
    // Neither touches the page.
    QCOMPARE(m_web->navigated.size(), 1);
    QCOMPARE(m_web->reloads, 0);
    QVERIFY(m_web->called.isEmpty());
}

void tst_frmMain::trayEntriesAreSignals()
{
    frmMain &w = *m_window;
    QSignalSpy settings(&w, &frmMain::settingsRequested);
    QSignalSpy about(&w, &frmMain::aboutRequested);
    QSignalSpy exit(&w, &frmMain::exitRequested);
    w.setQuorvane()->trigger();
    w.aboutQuorvane()->trigger();
    w.exitQuorvane()->trigger();
    QCOMPARE(settings.size(), 1);
    QCOMPARE(about.size(), 1);
    QCOMPARE(exit.size(), 1);
    QVERIFY(m_web->called.isEmpty());
}

void tst_frmMain::closeOnlyHides()
{
    frmMain &w = *m_window;
    QPointer<frmMain> alive(&w);
    w.load();
    m_web->finishLoad();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString title = w.windowTitle();

    QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    // The window manager's close box goes the same way.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.windowHandle()->close();
    QTRY_VERIFY(!w.isVisible());
    QCoreApplication::processEvents();

    QVERIFY(alive);
    QVERIFY(w.Timer1()->isActive());
    QCOMPARE(m_web->navigated.size(), 1);
    QCOMPARE(m_web->reloads, 0);
    w.showQuorvane()->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(w.windowTitle(), title);
}

void tst_frmMain::rendererCrashReloadsWithinBudget()
{
    frmMain &w = *m_window;
    w.load();
    m_web->finishLoad();
    m_web->crashRenderer();
    QCOMPARE(m_web->reloads, 1);
    m_web->finishLoad();
    m_web->crashRenderer();
    m_web->crashRenderer();
    QCOMPARE(m_web->reloads, 3);
    // A page that keeps killing its renderer is not reloaded again within the minute.
    m_web->crashRenderer();
    m_web->crashRenderer();
    QCOMPARE(m_web->reloads, 3);
    QVERIFY(w.Timer1()->isActive());
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
