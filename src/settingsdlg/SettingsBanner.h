#pragma once

#include <QWidget>

// The settings dialog's header: a pale blue strip with a telephone handset at its left end
// and the brand word in large pale letters at its right end, drawn at any scale.
class SettingsBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsBanner)

public:
    explicit SettingsBanner(QWidget *parent = nullptr);

    // The strip as designed, in pixels.
    static constexpr QSize designSize() { return QSize(450, 35); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
