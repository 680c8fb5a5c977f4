#pragma once

#include <QWidget>

// What a screen reader hears of a visitor message that came up on the console itself, where
// no popup is shown: the popup's announcement, heading and text, from an object of the
// console window that is never drawn.
class AlertNotice final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertNotice)

public:
    explicit AlertNotice(QWidget *window);

    void announce(const QString &text);
};
