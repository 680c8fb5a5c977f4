#include "console/ConsolePageAddress.h"
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QResizeEvent>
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
    void staysWhereTheOperatorPutsIt();
    void minimisedConsoleComesBack_data();
    void minimisedConsoleComesBack();
    void closeWithoutATrayMinimises_data();
    void closeWithoutATrayMinimises();
    void menuBarWithoutATray();
    void alertRaisesWithoutTakingTheKeyboard();
    void titleShownAsGiven_data();
    void titleShownAsGiven();
    void titleNews_data();
    void titleNews();
    void titleChangesAreAnnounced();
    void downloadCompleteStartsTimer1();
    void pageCommandsForwardByName();
    void showAndHideEntries();
    void trayEntriesAreSignals();
    void closeOnlyHides();
    void rendererCrashReloadsWithinBudget_data();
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
    // Only the page commands wait for the page; the rest works from the start.
    QVERIFY(menu->isEnabled());
    QVERIFY(!w.pageCommandsEnabled());
    const QList<const QAction *> pageCommands = {w.upQuorvane(), w.downQuorvane(),
                                                 w.changeQuorvane()};
    for (const QAction *a : menu->actions())
        QCOMPARE(a->isEnabled(), !pageCommands.contains(a));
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
    QVERIFY(!w.pageCommandsEnabled());
    QVERIFY(w.exitQuorvane()->isEnabled());
    QVERIFY(!w.isVisible());
    QCOMPARE(m_web->widget()->geometry(), QRect(-8, -6, 627, 445));
    // The view keeps to the service's own site, in http and https.
    QVERIFY(m_web->ownSite);
    QVERIFY(m_web->ownSite(QUrl(QStringLiteral("http://localhost:17480/console?x=1"))));
    QVERIFY(m_web->ownSite(QUrl(QStringLiteral("https://localhost:17480/"))));
    QVERIFY(!m_web->ownSite(QUrl(QStringLiteral("http://127.0.0.2:17480/elsewhere"))));
    QVERIFY(!m_web->ownSite(QUrl(QStringLiteral("http://localhost:8000/"))));
}

void tst_frmMain::outerSizeAndPlace()
{
    frmMain &w = *m_window;
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The designed 8940 x 6540 twips are what a person sees, frame included, in the middle of
    // the whole screen, as the window manager has it.
    const quint64 id = w.winId();
    QTRY_COMPARE(XWindows::frameRect(id).size(), QSize(596, 436));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTRY_VERIFY2((XWindows::frameRect(id).center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("frame at %1,%2")
                                .arg(XWindows::frameRect(id).x())
                                .arg(XWindows::frameRect(id).y())));
    QCOMPARE(w.frameGeometry(), XWindows::frameRect(id));
    QVERIFY(w.height() < 436);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(m_web->widget()->geometry(), QRect(-8, -6, 627, 445));

    // The window manager offers neither resizing nor maximising.
    const QStringList actions = XWindows::atoms(id, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains(QLatin1String("CLOSE")), qPrintable(actions.join(' ')));
    for (const char *refused : {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
        QVERIFY2(!actions.contains(QLatin1String(refused)), qPrintable(actions.join(' ')));
}

namespace {
// Every size the window is given, as its own resize events tell.
class SizeLog : public QObject
{
public:
    QList<QSize> sizes;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes.append(static_cast<QResizeEvent *>(event)->size());
        return false;
    }
};
} // namespace

// Moved by the operator, the console stays there however often it is hidden and shown or
// minimised and brought back, and comes back at its own size at once.
void tst_frmMain::staysWhereTheOperatorPutsIt()
{
    frmMain &w = *m_window;
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint64 id = w.winId();
    QTRY_COMPARE(XWindows::frameRect(id).size(), QSize(596, 436));
    const QRect centred = XWindows::frameRect(id);

    const QPoint titleBar(centred.center().x(),
                          centred.top() + (w.geometry().top() - centred.top()) / 2);
    XWindows::drag(titleBar, titleBar + QPoint(-200, 130));
    QTRY_COMPARE(XWindows::frameRect(id).topLeft(), centred.topLeft() + QPoint(-200, 130));
    const QRect moved = XWindows::frameRect(id);
    SizeLog resizes;
    w.installEventFilter(&resizes);

    const auto kept = [&](const QString &what) {
        // Give a late move by the window or its manager the time to show.
        QTest::qWait(150);
        return XWindows::frameRect(id) == moved ? QString()
                                                : QStringLiteral("%1: frame at %2,%3 %4x%5")
                                                      .arg(what)
                                                      .arg(XWindows::frameRect(id).x())
                                                      .arg(XWindows::frameRect(id).y())
                                                      .arg(XWindows::frameRect(id).width())
                                                      .arg(XWindows::frameRect(id).height());
    };
    for (int round = 1; round <= 20; ++round) {
        if (round % 2)
            w.hideQuorvane()->trigger();
        else
            QVERIFY(!w.close());
        QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Withdrawn"));
        if (round % 2)
            w.showConsole();
        else
            w.showQuorvane()->trigger();
        QTRY_VERIFY(XWindows::inFront(id));
        const QString off = kept(QStringLiteral("show %1").arg(round));
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }
    for (int round = 1; round <= 5; ++round) {
        XWindows::minimise(id);
        QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Iconic"));
        w.showConsole();
        QTRY_VERIFY(XWindows::inFront(id));
        const QString off = kept(QStringLiteral("restore %1").arg(round));
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }
    QVERIFY2(resizes.sizes.isEmpty(), qPrintable(QStringLiteral("resized %1 times, first to %2x%3")
                                                     .arg(resizes.sizes.size())
                                                     .arg(resizes.sizes.value(0).width())
                                                     .arg(resizes.sizes.value(0).height())));
}

void tst_frmMain::minimisedConsoleComesBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("show") << QStringLiteral("show");
    QTest::newRow("show entry") << QStringLiteral("entry");
    QTest::newRow("hidden while minimised, then shown") << QStringLiteral("hidden");
}

void tst_frmMain::minimisedConsoleComesBack()
{
    QFETCH(QString, how);
    frmMain &w = *m_window;
    w.load();
    QVERIFY(!w.isShownToOperator());
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint64 id = w.winId();
    QTRY_VERIFY(XWindows::inFront(id));
    QVERIFY(w.isShownToOperator());

    // Minimised the way the frame's button does it.
    XWindows::minimise(id);
    QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Iconic"));
    QVERIFY(!XWindows::isViewable(id));
    QTRY_VERIFY(!w.isShownToOperator());
    QVERIFY(w.isVisible());

    if (how == QLatin1String("hidden")) {
        w.hideQuorvane()->trigger();
        QVERIFY(!w.isShownToOperator());
        QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Withdrawn"));
    }
    if (how == QLatin1String("entry"))
        w.showQuorvane()->trigger();
    else
        w.showConsole();
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(id), 10000);
    QVERIFY(w.isShownToOperator());
}

void tst_frmMain::closeWithoutATrayMinimises_data()
{
    QTest::addColumn<bool>("entry");
    QTest::newRow("close request") << false;
    QTest::newRow("hide entry") << true;
}

// Without a tray a hidden console could not be brought back; the taskbar can. The hide entry
// of the menu bar puts it away the same way.
void tst_frmMain::closeWithoutATrayMinimises()
{
    QFETCH(bool, entry);
    frmMain &w = *m_window;
    bool trayPresent = false;
    w.setTrayPresent([&trayPresent] { return trayPresent; });
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint64 id = w.winId();
    QTRY_VERIFY(XWindows::inFront(id));

    if (entry)
        w.hideQuorvane()->trigger();
    else
        QVERIFY(!w.close());
    QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Iconic"));
    QVERIFY(XWindows::atoms(id, "_NET_WM_STATE").contains(QLatin1String("HIDDEN")));
    QVERIFY(w.isVisible());
    QTRY_VERIFY(!w.isShownToOperator());
    w.showConsole();
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(id), 10000);

    // The same window with a tray again only hides.
    trayPresent = true;
    if (entry)
        w.hideQuorvane()->trigger();
    else
        QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Withdrawn"));
}

// Without a tray nothing else would reach the menu: the console carries it as its menu bar,
// and grows by the bar's height, so that the page keeps its room.
void tst_frmMain::menuBarWithoutATray()
{
    frmMain &w = *m_window;
    bool trayPresent = false;
    w.setTrayPresent([&trayPresent] { return trayPresent; });
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint64 id = w.winId();
    QTRY_VERIFY(XWindows::inFront(id));

    QMenuBar *bar = w.menuBar();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->actions(), QList<QAction *>{w.popMenu()->menuAction()});
    QCOMPARE(bar->actions().first()->text(), QStringLiteral("Quorvane管理(&S)"));
    QCOMPARE(bar->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(m_web->widget()->y(), bar->height() - 6);
    QTRY_COMPARE(XWindows::frameRect(id).size(), QSize(596, 436 + bar->height()));
    const QRect frame = XWindows::frameRect(id);
    // Below the bar, the page has the room it has without one.
    QCOMPARE(XWindows::clientRect(id).height() - bar->height(),
             436 - (frame.height() - XWindows::clientRect(id).height()));
    // Alt+S opens it before any page has loaded; its entries work as from the tray.
    QVERIFY(bar->actions().first()->isEnabled());
    QSignalSpy exits(&w, &frmMain::exitRequested);
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(w.popMenu()->isVisible());
    QTest::keyClick(w.popMenu(), Qt::Key_Q);
    QTRY_COMPARE(exits.size(), 1);
    QTRY_VERIFY(!w.popMenu()->isVisible());
    QCOMPARE(XWindows::frameRect(id).size(), frame.size());

    // Once there is a tray again, the console looks as designed.
    trayPresent = true;
    w.hideQuorvane()->trigger();
    w.showConsole();
    QTRY_VERIFY(XWindows::inFront(id));
    QVERIFY(!bar->isVisible());
    QCOMPARE(m_web->widget()->pos(), QPoint(-8, -6));
    QTRY_COMPARE(XWindows::frameRect(id).size(), QSize(596, 436));
    QCOMPARE(XWindows::frameRect(id).topLeft(), frame.topLeft());
}

// The operator may be typing in another window when a message comes: the console comes up
// above it and asks for attention, while the keyboard stays where it was. The operator's own
// show still takes the focus.
void tst_frmMain::alertRaisesWithoutTakingTheKeyboard()
{
    frmMain &w = *m_window;
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint64 console = w.winId();
    QTRY_VERIFY(XWindows::inFront(console));

    QWidget typing;
    typing.setWindowTitle(QStringLiteral("typing"));
    typing.setGeometry(w.geometry().adjusted(-20, -20, 20, 20));
    typing.show();
    typing.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&typing));
    const quint64 other = typing.winId();
    QTRY_VERIFY(XWindows::inFront(other, {console}));

    w.raiseForAlert();
    QTRY_VERIFY(XWindows::stacking().indexOf(console) > XWindows::stacking().indexOf(other));
    QTRY_VERIFY(
        XWindows::atoms(console, "_NET_WM_STATE").contains(QLatin1String("DEMANDS_ATTENTION")));
    QTest::qWait(300);
    QCOMPARE(XWindows::activeWindow(), other);

    w.showConsole();
    QTRY_VERIFY(XWindows::inFront(console, {other}));

    // From hidden (the service ended the session meanwhile), the same.
    w.hide();
    QTRY_COMPARE(XWindows::wmState(console), QStringLiteral("Withdrawn"));
    typing.activateWindow();
    QTRY_COMPARE(XWindows::activeWindow(), other);
    w.raiseForAlert();
    QTRY_COMPARE(XWindows::wmState(console), QStringLiteral("Normal"));
    QTest::qWait(300);
    QCOMPARE(XWindows::activeWindow(), other);
}

void tst_frmMain::titleShownAsGiven_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常");
    QTest::newRow("marker") << QStringLiteral("Quorvane珀薇兰 - 设置状态为:[*] - 正常");
    QTest::newRow("two markers") << QStringLiteral("[*][*] x [*]");
}

// Qt takes "[*]" in a window title for its modified-document marker and drops it.
void tst_frmMain::titleShownAsGiven()
{
    QFETCH(QString, title);
    frmMain &w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setPlainTitle(title);
    QCOMPARE(w.windowHandle()->title(), title);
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
    // Until the poll has seen the view idle, they call nothing.
    w.upQuorvane()->trigger();
    QVERIFY(m_web->called.isEmpty());
    w.enablePageCommands();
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

void tst_frmMain::rendererCrashReloadsWithinBudget_data()
{
    QTest::addColumn<int>("end");
    QTest::newRow("crashed") << 0;
    QTest::newRow("hung, ended") << 1;
    QTest::newRow("too large, ended") << 2;
}

// However the page's renderer ended, the page is reloaded, under one budget.
void tst_frmMain::rendererCrashReloadsWithinBudget()
{
    QFETCH(int, end);
    void (FakeWebView::*const ends[])() = {&FakeWebView::crashRenderer, &FakeWebView::hangPage,
                                           &FakeWebView::outgrowMemory};
    const auto crashRenderer = [this, &ends, end] { (m_web->*ends[end])(); };
    frmMain &w = *m_window;
    w.load();
    m_web->finishLoad();
    crashRenderer();
    QCOMPARE(m_web->reloads, 1);
    m_web->finishLoad();
    crashRenderer();
    crashRenderer();
    QCOMPARE(m_web->reloads, 3);
    // A page that keeps killing its renderer is not reloaded again within the minute; the
    // console says so, with the time of the next try, rather than staying blank.
    QVERIFY(m_web->plainPages.isEmpty());
    const QTime before = QTime::currentTime();
    crashRenderer();
    crashRenderer();
    QCOMPARE(m_web->reloads, 3);
    QCOMPARE(m_web->plainPages.size(), 1);
    const QString page = m_web->plainPages.first();
    QVERIFY(page.contains(QStringLiteral("<title>无法连接 - Quorvane 珀薇兰 v1.01</title>")));
    const QRegularExpression at(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
    const QTime next = QTime::fromString(at.match(page).captured(1), QStringLiteral("HH:mm:ss"));
    QVERIFY2(next.isValid(), qPrintable(page));
    const int secondsAhead = before.secsTo(next);
    QVERIFY2(secondsAhead >= 50 && secondsAhead <= 61, qPrintable(QString::number(secondsAhead)));
    QVERIFY(w.Timer1()->isActive());
}

void tst_frmMain::titleNews_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("news");
    const QString login = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
    const QString online = QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常");
    const QString offline = QStringLiteral("Quorvane珀薇兰 - 设置状态为:离线 - 正常");
    QTest::newRow("login went through")
        << login << online << QStringLiteral("登录成功，设置状态为:在线");
    QTest::newRow("went offline: the new status")
        << online << offline << QStringLiteral("设置状态为:离线");
    QTest::newRow("an alert's part is the alerts' to tell")
        << online << QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 有客户呼叫")
        << QStringLiteral("设置状态为:在线");
    QTest::newRow("a call answered")
        << QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 有客户呼叫")
        << QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 呼叫已接通")
        << QStringLiteral("设置状态为:在线，呼叫已接通");
    QTest::newRow("the program's own note after the status")
        << online << QStringLiteral("Quorvane珀薇兰 - 设置状态为:离线 - 正常 - 离开中")
        << QStringLiteral("设置状态为:离线，离开中");
    QTest::newRow("any word the page uses")
        << online << QStringLiteral("Quorvane珀薇兰 - 设置状态为:忙碌 - 正常")
        << QStringLiteral("设置状态为:忙碌");
    QTest::newRow("the session ended") << online << login << QStringLiteral("已退出登录：") + login;
    QTest::newRow("first login page")
        << QStringLiteral("对话 - Quorvane 珀薇兰 v1.01") << login << QString();
    QTest::newRow("waiting for the service")
        << online << QStringLiteral("对话 - Quorvane 珀薇兰 v1.01") << QString();
}

void tst_frmMain::titleNews()
{
    QFETCH(QString, before);
    QFETCH(QString, title);
    QFETCH(QString, news);
    QCOMPARE(frmMain::titleNews(before, title), news);
}

// Each change a reader should hear is a notification of its own under the console; a title
// that only changes its alert part adds none.
void tst_frmMain::titleChangesAreAnnounced()
{
    frmMain &w = *m_window;
    const auto told = [&w] {
        QStringList texts;
        for (QWidget *notice : w.findChildren<QWidget *>(QStringLiteral("quorvaneAnnouncement"))) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(notice);
            if (iface && iface->role() == QAccessible::Notification)
                texts << iface->text(QAccessible::Description);
        }
        return texts;
    };
    w.load();
    m_web->title = QStringLiteral("登陆 - 珀薇兰客服台");
    m_web->finishLoad();
    QCOMPARE(told(), QStringList());
    // The service sent its login page again: the login was refused.
    m_web->finishLoad();
    QCOMPARE(told(), QStringList{frmMain::loginRefusedNews()});
    w.setPlainTitle(QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常"));
    QTRY_COMPARE(told(), QStringList{QStringLiteral("登录成功，设置状态为:在线")});
    w.setPlainTitle(QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 您有新信息"));
    QTest::qWait(50);
    QCOMPARE(told(), QStringList{QStringLiteral("登录成功，设置状态为:在线")});
    w.setPlainTitle(QStringLiteral("Quorvane珀薇兰 - 设置状态为:离线 - 您有新信息"));
    QTRY_COMPARE(told(), QStringList{QStringLiteral("设置状态为:离线")});
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
