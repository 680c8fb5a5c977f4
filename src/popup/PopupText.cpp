#include "popup/PopupText.h"

#include <QPainter>
#include <QTextOption>

PopupText::PopupText(QWidget *parent) : QLabel(parent)
{
    // Visitor text: never markup, links or mnemonics.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PopupText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(contentsRect(), text(), option);
}
