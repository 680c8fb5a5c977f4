#pragma once

#include <QWidget>

// What a screen reader hears when the operator's own status changes (online, offline, no
// service): a notification of the console window that is never drawn, as the tray icon and its
// tooltip cannot be heard.
class StatusNotice final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusNotice)

public:
    explicit StatusNotice(QWidget *window);

    // "状态提示：", then the status.
    static QString heading();
    void announce(const QString &status);
};
