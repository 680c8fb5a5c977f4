#pragma once

#include <QObject>
#include <QString>

// One lasting notice of the desktop's own (its notification centre), for an alert that must
// not be missed where the program has no tray to show it in. Showing again replaces it.
class IDesktopNotice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IDesktopNotice() override = default;

    // Plain text, both; the notice stays until withdrawn or dismissed by the operator.
    virtual void show(const QString &summary, const QString &body) = 0;
    virtual void withdraw() = 0;

signals:
    // The operator chose the notice (clicked it, or its default action).
    void activated();
};
