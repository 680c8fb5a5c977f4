#include "console/TrayBadge.h"

#include <QPainter>
#include <QPixmap>

namespace TrayBadge {

QIcon withMark(const QIcon &icon)
{
    QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 22, 24, 32, 48})
        sizes.append(QSize(side, side));

    QIcon marked;
    for (const QSize &size : std::as_const(sizes)) {
        QPixmap pixmap = icon.pixmap(size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal side = qMax<qreal>(6, pixmap.width() * 0.45);
        const QRectF dot(pixmap.width() - side, 0, side, side);
        // A white ring keeps the mark visible on a red or dark icon and tray.
        painter.setPen(QPen(Qt::white, qMax<qreal>(1, side / 8)));
        painter.setBrush(QColor(220, 30, 30));
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace TrayBadge
