// Alt+S on the console opens the management menu by keyboard, with a tray (whose icon the
// keyboard cannot reach) and without one (where the console carries the menu bar).
#include "console/MenuKey.h"
#include "console/frmMain.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeWebView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

class tst_MenuKey : public QObject
{
    Q_OBJECT

private slots:
    void opensTheMenu_data();
    void opensTheMenu();
    void opensBeforeAnyPage();
};

void tst_MenuKey::opensTheMenu_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("with a tray: at the console's top left") << true;
    QTest::newRow("without a tray: the menu bar's menu") << false;
}

void tst_MenuKey::opensTheMenu()
{
    QFETCH(bool, tray);
    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain w(&web, &player, settings);
    new MenuKey(w);
    w.setTrayPresent([tray] { return tray; });
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.popMenu()->setEnabled(true);
    QCOMPARE(w.menuBar() && w.menuBar()->isVisible(), !tray);

    QSignalSpy settingsAsked(&w, &frmMain::settingsRequested);
    // Twice: without a tray the bar's own key and this one take turns.
    for (int round = 1; round <= 2; ++round) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_S,
                        Qt::AltModifier);
        QTRY_VERIFY(w.popMenu()->isVisible());
        const QPoint topLeft = w.popMenu()->geometry().topLeft();
        const QPoint console = w.mapToGlobal(QPoint(0, 0));
        if (tray)
            QCOMPARE(topLeft, console);
        else
            QCOMPARE(topLeft.y(), w.menuBar()->mapToGlobal(QPoint(0, w.menuBar()->height())).y());
        QTest::keyClick(w.popMenu(), Qt::Key_S);
        QTRY_COMPARE(settingsAsked.size(), round);
        QTRY_VERIFY(!w.popMenu()->isVisible());
    }
}

// Before any page has answered: the menu opens all the same, so exit and settings are within
// reach, and only the page commands wait for the page.
void tst_MenuKey::opensBeforeAnyPage()
{
    AppSettings settings;
    FakeWebView web;
    FakeMediaPlayer player;
    frmMain w(&web, &player, settings);
    new MenuKey(w);
    w.setTrayPresent([] { return true; });
    w.load();
    w.showConsole();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(w.popMenu()->isVisible());
    QVERIFY(!w.upQuorvane()->isEnabled());
    QVERIFY(w.exitQuorvane()->isEnabled());
    QVERIFY(w.setQuorvane()->isEnabled());
    w.popMenu()->close();
    QTRY_VERIFY(!w.popMenu()->isVisible());
}

QTEST_MAIN(tst_MenuKey)
#include "tst_menukey.moc"
