#pragma once

#include <QLabel>

// A plain-text label that wraps within its width even inside a word too long for a line,
// such as an address, so that no part of a line is cut off at its right edge. What does not
// fit its height is not shown.
class PopupText final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PopupText)

public:
    explicit PopupText(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
