#pragma once

// The application icon, and the handset it shares with the network-check banner. Drawn with
// QPainter, so that every size of the icon is drawn for itself rather than scaled.

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace AppIcon {

// The icon is designed in a box of this many units (pixels at its original size).
constexpr int designSize = 36;

inline const QColor productBlue(0x1f, 0x6f, 0xd1);
inline const QColor productBlueDark(0x15, 0x53, 0xa3);

// A telephone handset in a 24 x 24 box: earpiece at the top left, mouthpiece at the bottom
// right, the grip bowing towards the bottom left.
inline QPainterPath handsetPath()
{
    const QPointF centre(20, 4);
    const double radius = 13.5;
    QPainterPath grip;
    grip.arcMoveTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 180);
    grip.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 180, 90);
    QPainterPathStroker stroker;
    stroker.setWidth(4.6);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath handset = stroker.createStroke(grip);

    // The two pads face the concave side, where ear and mouth are.
    QPainterPath earpiece;
    earpiece.addRoundedRect(QRectF(2.4, 0.8, 9.6, 6.8), 2.6, 2.6);
    QPainterPath mouthpiece;
    mouthpiece.addRoundedRect(QRectF(16.6, 12.0, 6.8, 9.6), 2.6, 2.6);
    handset = handset.united(earpiece).united(mouthpiece);
    return handset.simplified();
}

inline void drawHandset(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(handsetPath());
    painter.restore();
}

// The icon in its design box; scale the painter for other sizes.
inline void draw(QPainter &painter)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1.5, 1.5, 33, 27), 8, 8);
    QPainterPath tail;
    tail.moveTo(7, 26);
    tail.lineTo(6, 34.5);
    tail.lineTo(16, 26);
    tail.closeSubpath();
    bubble = bubble.united(tail).simplified();

    QLinearGradient fill(0, 1.5, 0, 34.5);
    fill.setColorAt(0, productBlue.lighter(125));
    fill.setColorAt(1, productBlue);
    painter.setBrush(fill);
    painter.setPen(QPen(productBlueDark, 1));
    painter.drawPath(bubble);

    drawHandset(painter, QRectF(7.5, 4, 21, 21), Qt::white);
}

} // namespace AppIcon
