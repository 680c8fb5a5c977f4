#include "console/MenuKey.h"

#include "console/frmMain.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>

namespace {
constexpr int popUpTries = 10;
constexpr int retryMs = 100;
} // namespace

MenuKey::MenuKey(frmMain &console) : QObject(&console), m_console(console)
{
    auto *key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), &console);
    key->setObjectName(QStringLiteral("menuKey"));
    // With the menu bar shown, its own Alt+S takes turns with this one; both open its menu.
    connect(key, &QShortcut::activated, this, &MenuKey::onPressed);
    connect(key, &QShortcut::activatedAmbiguously, this, &MenuKey::onPressed);
}

void MenuKey::onPressed()
{
    QMenu *menu = m_console.popMenu();
    // A disabled menu takes no keys, so the keyboard could not close it again; it opens once
    // the page is ready, as the tray's does.
    if (!menu || !menu->isEnabled() || menu->isVisible())
        return;
    if (QMenuBar *bar = m_console.menuBar(); bar && bar->isVisible()) {
        bar->setActiveAction(menu->menuAction());
        return;
    }
    popUp(menu, popUpTries);
}

// A screen reader's keyboard monitor may still hold the keyboard while the key is down; Qt then
// cannot grab it for the menu and closes the menu at once. It goes up again, a little later.
void MenuKey::popUp(QMenu *menu, int triesLeft)
{
    menu->popup(m_console.mapToGlobal(QPoint(0, 0)));
    if (triesLeft <= 1)
        return;
    QTimer::singleShot(retryMs, menu, [this, menu, triesLeft] {
        if (!menu->isVisible() && menu->isEnabled())
            popUp(menu, triesLeft - 1);
    });
}
