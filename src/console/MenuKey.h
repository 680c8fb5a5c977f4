#pragma once

#include <QObject>

class QMenu;
class frmMain;

// Alt+S, the access key of the menu's caption "Quorvane管理(&S)", opens the management menu
// from the console at its top left corner: the keyboard's way to the menu where the tray
// gives none (an XEmbed tray, a StatusNotifier panel). A console that carries the menu as
// its menu bar opens it there with the same key.
class MenuKey final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuKey)

public:
    explicit MenuKey(frmMain &console);

private:
    void onPressed();
    void popUp(QMenu *menu, int triesLeft);

    frmMain &m_console;
};
