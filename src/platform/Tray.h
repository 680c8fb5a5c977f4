#pragma once

#include <QObject>

class QIcon;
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
    // Takes the icon away before returning, so that the process may end right after.
    virtual void remove() = 0;

signals:
    // A click on the icon: Qt::LeftButton, Qt::RightButton or Qt::MiddleButton.
    void clicked(Qt::MouseButton button);
};
