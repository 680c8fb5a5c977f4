#include "console/TrayIcon.h"
#include "console/XWindows.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeTray.h"
#include "fakes/FakeWebView.h"
#include "platform/ProcessControl.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtTray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

namespace {

const QString toolTip = QStringLiteral("Quorvane珀薇兰 V1.01(版本 1.0.1)");
const QString exitQuestion = QStringLiteral("您确认要退出吗?退出后将不能实时对话...");

// Records each ending and whether the tray still showed the icon at that moment.
class EndingProcess final : public IProcessControl
{
public:
    explicit EndingProcess(std::function<bool()> iconShown) : m_iconShown(std::move(iconShown)) {}
    void exitNow(int code) override
    {
        exits.append(code);
        iconShownAtExit.append(m_iconShown());
    }
    QList<int> exits;
    QList<bool> iconShownAtExit;

private:
    std::function<bool()> m_iconShown;
};

// The console as the program loads it: once, hidden, on first demand.
struct Console
{
    explicit Console(TrayIcon *&trayIcon) : m_trayIcon(trayIcon) { settings.host = "localhost:1"; }

    frmMain *load()
    {
        ++loads;
        if (!window) {
            window = std::make_unique<frmMain>(&web, &player, settings);
            m_trayIcon->serve(*window);
            window->load();
        }
        return window.get();
    }

    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    std::unique_ptr<frmMain> window;
    int loads = 0;

private:
    TrayIcon *&m_trayIcon;
};

QStringList entries(const QMenu *menu)
{
    QStringList result;
    for (const QAction *a : menu->actions())
        result.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return result;
}

// Answers the next message box that opens with the given button, from inside its own loop.
void answerNextBox(QMessageBox::StandardButton button, QString *text)
{
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        *text = box->text();
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        poll->deleteLater();
    });
    poll->start();
}

} // namespace

// The tray icon and the management menu's own entries: first over fakes, then with the real
// icon in the test desktop's tray host.
class tst_TrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void toolTipAndAbout();
    void exitAsksFirst_data();
    void exitAsksFirst();
    void clicks_data();
    void clicks();
    void desktopDrawsTheMenu();
    void leftClickBringsBackAMinimisedConsole();
    void inTheTrayHost();
};

void tst_TrayIcon::toolTipAndAbout()
{
    FakeTray tray;
    FakeMessageBoxes boxes;
    EndingProcess process([&tray] { return tray.shown; });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;

    QCOMPARE(TrayIcon::toolTip(), toolTip);
    trayIcon.add(QIcon(QStringLiteral(":/images/quorvane.png")));
    QCOMPARE(tray.log, QStringList{QStringLiteral("add:") + toolTip});

    console.load()->aboutQuorvane()->trigger();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().text,
             QStringLiteral("Quorvane珀薇兰 - 服务端独立登陆软件\n\n         版本:v1.01\n\n"
                            "版权所有 © Quorvane 项目"));
    QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Information);
    QCOMPARE(boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);
    QVERIFY(process.exits.isEmpty());
    QVERIFY(tray.shown);
    QVERIFY(!console.window->isVisible());
}

void tst_TrayIcon::exitAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void tst_TrayIcon::exitAsksFirst()
{
    QFETCH(bool, yes);
    FakeTray tray;
    FakeMessageBoxes boxes;
    boxes.yesNoAnswer = yes ? IMessageBoxes::Answer::Yes : IMessageBoxes::Answer::No;
    EndingProcess process([&tray] { return tray.shown; });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;
    trayIcon.add(QIcon());
    frmMain *window = console.load();
    window->showConsole();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    window->exitQuorvane()->trigger();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().text, exitQuestion);
    QCOMPARE(boxes.shown.first().icon, IMessageBoxes::Icon::Question);
    QCOMPARE(boxes.shown.first().buttons, IMessageBoxes::Buttons::YesNo);
    if (yes) {
        // The icon goes first, then the process, at once: the console is not even hidden.
        QCOMPARE(process.exits, QList<int>{0});
        QCOMPARE(process.iconShownAtExit, QList<bool>{false});
        QVERIFY(window->isVisible());
    } else {
        QVERIFY(process.exits.isEmpty());
        QCOMPARE(tray.log, QStringList{QStringLiteral("add:") + toolTip});
        QVERIFY(window->isShownToOperator());
    }
}

void tst_TrayIcon::clicks_data()
{
    QTest::addColumn<bool>("consoleFirst");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left, no console yet") << false << Qt::LeftButton;
    QTest::newRow("left, console hidden") << true << Qt::LeftButton;
    QTest::newRow("right, no console yet") << false << Qt::RightButton;
    QTest::newRow("right, console hidden") << true << Qt::RightButton;
    QTest::newRow("middle, no console yet") << false << Qt::MiddleButton;
}

void tst_TrayIcon::clicks()
{
    QFETCH(bool, consoleFirst);
    QFETCH(Qt::MouseButton, button);
    FakeTray tray;
    FakeMessageBoxes boxes;
    EndingProcess process([&tray] { return tray.shown; });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;
    trayIcon.add(QIcon());
    if (consoleFirst)
        console.load();

    tray.click(button);
    if (button == Qt::MiddleButton) {
        QCOMPARE(console.loads, 0);
        QVERIFY(!console.window);
        return;
    }
    QCOMPARE(console.loads, consoleFirst ? 2 : 1);
    frmMain *window = console.window.get();
    QVERIFY(window);
    // Loaded as the program loads it: the page is on its way.
    QCOMPARE(console.web.navigated.size(), 1);
    if (button == Qt::LeftButton) {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(XWindows::inFront(window->winId()));
        QVERIFY(!window->popMenu()->isVisible());
        return;
    }

    // The console's menu at the pointer, its page commands unavailable until the page is
    // ready, the way out, the settings and the about box there at once; the console itself
    // stays hidden.
    QMenu *menu = window->popMenu();
    QTRY_VERIFY(menu->isVisible());
    QVERIFY((menu->geometry().topLeft() - QCursor::pos()).manhattanLength() <= 40);
    QCOMPARE(entries(menu),
             (QStringList{"上线(&U)", "下线(&D)", "注销(&C)", "-", "显示对话窗口(&V)",
                          "隐藏对话窗口(&H)", "设置(&S)", "-", "关于(&A)", "退出(&Q)"}));
    QVERIFY(menu->isEnabled());
    QVERIFY(!window->pageCommandsEnabled());
    for (const QAction *entry :
         {window->setQuorvane(), window->aboutQuorvane(), window->exitQuorvane()})
        QVERIFY(entry->isEnabled());
    QVERIFY(!window->isVisible());
    menu->hide();
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(process.exits.isEmpty());
}

// A StatusNotifier host draws the menu it was given: a right click loads the console if
// needed and gives its menu, but pops nothing up of its own; a left click still shows the
// console, also after a right click.
void tst_TrayIcon::desktopDrawsTheMenu()
{
    FakeTray tray;
    tray.desktopDrawsMenu = true;
    FakeMessageBoxes boxes;
    EndingProcess process([&tray] { return tray.shown; });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;
    trayIcon.add(QIcon());
    QVERIFY(!tray.menu);

    tray.click(Qt::RightButton);
    QCOMPARE(console.loads, 1);
    frmMain *window = console.window.get();
    QCOMPARE(tray.menu, window->popMenu());
    QTest::qWait(100);
    QVERIFY(!window->popMenu()->isVisible());
    QVERIFY(!window->isVisible());

    tray.click(Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(XWindows::inFront(window->winId()));
}

void tst_TrayIcon::leftClickBringsBackAMinimisedConsole()
{
    FakeTray tray;
    FakeMessageBoxes boxes;
    EndingProcess process([&tray] { return tray.shown; });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;
    trayIcon.add(QIcon());
    tray.click(Qt::LeftButton);
    frmMain *window = console.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const quint64 id = window->winId();
    QTRY_VERIFY(XWindows::inFront(id));

    XWindows::minimise(id);
    QTRY_COMPARE(XWindows::wmState(id), QStringLiteral("Iconic"));
    QTRY_VERIFY(!window->isShownToOperator());
    tray.click(Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(id), 10000);
    QVERIFY(window->isShownToOperator());
    QCOMPARE(console.loads, 2);
}

// The real icon in the tray host: docked with its tooltip, a click shows the console, a right
// click pops up the menu, and exit asks through a real box and takes the icon away.
void tst_TrayIcon::inTheTrayHost()
{
    QVERIFY2(!XWindows::trayHosts().isEmpty(), "the test desktop has no tray host");
    QtTray tray;
    QVERIFY(tray.isAvailable());
    QtMessageBoxes boxes;
    const qint64 pid = QCoreApplication::applicationPid();
    // Looked for in the tray host at the very moment the process would end.
    EndingProcess process([pid] { return !XWindows::dockedIcons(pid).isEmpty(); });
    TrayIcon *icon = nullptr;
    Console console(icon);
    TrayIcon trayIcon(tray, boxes, process, [&console] { return console.load(); });
    icon = &trayIcon;

    QVERIFY(XWindows::dockedIcons(pid).isEmpty());
    trayIcon.add(QIcon(QStringLiteral(":/images/quorvane.png")));
    QList<quint64> docked;
    QTRY_COMPARE_WITH_TIMEOUT((docked = XWindows::dockedIcons(pid)).size(), 1, 10000);
    const QRect iconRect = XWindows::clientRect(docked.first());
    QVERIFY(iconRect.width() > 0 && iconRect.height() > 0);
    const QPoint iconCentre = iconRect.center();

    // The tooltip as the operator sees it, hovering over the icon.
    XWindows::run(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(iconCentre.x() - 2),
                   QString::number(iconCentre.y())});
    XWindows::run(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(iconCentre.x()),
                   QString::number(iconCentre.y())});
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 10000);
    QCOMPARE(QToolTip::text(), toolTip);

    XWindows::click(iconCentre, 1);
    QTRY_VERIFY_WITH_TIMEOUT(console.window && console.window->isVisible(), 10000);
    frmMain *window = console.window.get();
    QTRY_VERIFY_WITH_TIMEOUT(XWindows::inFront(window->winId()), 10000);
    window->hideQuorvane()->trigger();

    XWindows::click(iconCentre, 3);
    QTRY_VERIFY_WITH_TIMEOUT(window->popMenu()->isVisible(), 10000);
    // Still there after the click's release; nothing signals that it stays.
    QTest::qWait(300);
    QVERIFY(window->popMenu()->isVisible());
    QCOMPARE(entries(window->popMenu()).size(), 10);
    QVERIFY(!window->isVisible());
    // A click beside it closes it.
    XWindows::click(QPoint(20, 780), 1);
    QTRY_VERIFY(!window->popMenu()->isVisible());

    // Before any page has loaded, exit from it, answered No, then Yes.
    QVERIFY(!window->pageCommandsEnabled());
    const QMessageBox::StandardButton answers[] = {QMessageBox::No, QMessageBox::Yes};
    for (QMessageBox::StandardButton answer : answers) {
        XWindows::click(iconCentre, 3);
        QMenu *menu = window->popMenu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        QString asked;
        answerNextBox(answer, &asked);
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(window->exitQuorvane()).center());
        QTRY_COMPARE_WITH_TIMEOUT(asked, exitQuestion, 10000);
        if (answer == QMessageBox::No) {
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QVERIFY(process.exits.isEmpty());
            QCOMPARE(XWindows::dockedIcons(pid), docked);
            QVERIFY(!window->isVisible());
        }
    }
    QCOMPARE(process.exits, QList<int>{0});
    QCOMPARE(process.iconShownAtExit, QList<bool>{false});
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tst_TrayIcon test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayicon.moc"
