#include "console/MenuKey.h"

#include "console/frmMain.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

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
    menu->popup(m_console.mapToGlobal(QPoint(0, 0)));
}
