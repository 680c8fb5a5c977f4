#pragma once

#include <QObject>

class QIcon;
class QMenu;
class QString;

// The desktop's notification area, where the program keeps its one icon for the whole run.
class ITray : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ITray() override = default;

    // Whether the desktop offers a notification area at this moment; without one nobody sees
    // the icon.
    virtual bool isAvailable() const = 0;
    // An icon added while there is no notification area goes to one that starts later.
    virtual void add(const QIcon &icon, const QString &toolTip) = 0;
    // Changes the picture of the icon added; its tooltip stays.
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    // Takes the icon away before returning, so that the process may end right after.
    virtual void remove() = 0;

    // Hands the icon its menu (null: none). Where the desktop draws tray menus itself, it is
    // given the menu while the menu is enabled, and a right click opens it there; a right
    // click reaches clicked() only while the desktop has no menu to draw.
    virtual void setMenu(QMenu *menu) = 0;
    // Whether the desktop draws the icon's menu (a StatusNotifier host). Otherwise the owner
    // pops the menu up itself at a right click.
    virtual bool drawsMenu() const = 0;

signals:
    // A click on the icon: Qt::LeftButton, Qt::RightButton or Qt::MiddleButton.
    void clicked(Qt::MouseButton button);
};
