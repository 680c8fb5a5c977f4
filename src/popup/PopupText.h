#pragma once

#include <QLabel>

// A plain-text label that wraps within its width even inside a word too long for a line,
// such as an address, so that no part of a line is cut off at its right edge. A text longer
// than its box shows its head and ends in an ellipsis on the last line that fits, so the
// operator can tell that there is more.
class PopupText final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PopupText)

public:
    explicit PopupText(QWidget *parent = nullptr);

    // The lines drawn for text in a box of that size in that font.
    static QStringList shownLines(const QString &text, const QFont &font, const QSize &box);

protected:
    void paintEvent(QPaintEvent *event) override;
};
