/*
 * Makes altered copies of a tray icon: grey ones, some with a small drawn disc, and one with a red
 * dot. Every variant walks the icon's own sizes plus a fixed set of common tray sizes, renders a
 * pixmap at each size, changes it, and adds it to a new QIcon. A size the icon cannot render is
 * skipped.
 */
#include "console/TrayBadge.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace {
QList<QSize> sizesOf(const QIcon &icon)
{
    QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 22, 24, 32, 48})
        sizes.append(QSize(side, side));
    return sizes;
}

// The icon in grey at every size, with draw's mark on each (none when draw is empty).
QIcon grey(const QIcon &icon, const std::function<void(QPainter &, const QSize &)> &draw)
{
    QIcon greyed;
    for (const QSize &size : sizesOf(icon)) {
        const QPixmap pixmap = icon.pixmap(size);
        if (pixmap.isNull())
            continue;
        // ARGB32 makes each scanline a row of QRgb words, so the pixels below can be rewritten in
        // place.
        QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A light grey, so that a dark mark stands out on it.
                const int g = 120 + qGray(line[x]) * 100 / 255;
                // qGray 0 gives 120 and 255 gives 220, so every pixel lands between 120 and 220.
                // Keeping the alpha leaves transparent areas transparent.
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        // The mark is drawn after the greying, so its own colours stay.
        if (draw) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            draw(painter, image.size());
        }
        greyed.addPixmap(QPixmap::fromImage(image));
    }
    return greyed;
}
} // namespace

namespace TrayBadge {

QIcon signedOut(const QIcon &icon)
{
    return grey(icon, [](QPainter &painter, const QSize &size) {
        // Half the icon's width, but never under 7 pixels: 16 gives 8, 48 gives 24, 12 gives 7.
        const qreal side = qMax<qreal>(7, size.width() * 0.5);
        const QRectF disc(0, size.height() - side, side, side);
        painter.setPen(QPen(Qt::white, qMax<qreal>(1, side / 8)));
        painter.setBrush(QColor(60, 60, 60));
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        // A horizontal white bar through the disc's centre, half the disc wide and a sixth of it
        // thick. At side 8 it starts at x 2, is 4 wide and about 1.3 high.
        const qreal bar = side / 6;
        painter.fillRect(QRectF(disc.left() + side / 4, disc.center().y() - bar / 2, side / 2, bar),
                         Qt::white);
    });
}

QIcon offline(const QIcon &icon)
{
    return grey(icon, {});
}

QIcon noService(const QIcon &icon)
{
    return grey(icon, [](QPainter &painter, const QSize &size) {
        const qreal side = qMax<qreal>(7, size.width() * 0.5);
        // Same sizing as the signed-out disc, placed in the bottom right corner instead.
        const QRectF disc(size.width() - side, size.height() - side, side, side);
        painter.setPen(QPen(Qt::white, qMax<qreal>(1, side / 8)));
        painter.setBrush(QColor(220, 100, 0));
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        // An exclamation mark: upright strokes stay sharp at a tray's few pixels.
        const qreal stroke = qMax<qreal>(1.5, side / 6);
        const qreal x = disc.center().x() - stroke / 2;
        // At side 8 the stroke is 1.5 wide. The upright runs from 1.6 to about 4.6 below the
        // disc's top, and the dot sits at 5.3.
        painter.fillRect(QRectF(x, disc.top() + side * 0.2, stroke, side * 0.38), Qt::white);
        painter.fillRect(QRectF(x, disc.top() + side * 0.66, stroke, stroke), Qt::white);
    });
}

QIcon withMark(const QIcon &icon)
{
    const QList<QSize> sizes = sizesOf(icon);

    QIcon marked;
    for (const QSize &size : std::as_const(sizes)) {
        QPixmap pixmap = icon.pixmap(size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // 45% of the width but at least 6: a 16 pixel icon gets a 7.2 pixel dot, flush with the
        // top right corner.
        const qreal side = qMax<qreal>(6, pixmap.width() * 0.45);
        const QRectF dot(pixmap.width() - side, 0, side, side);
        // A white ring keeps the mark visible on a red or dark icon and tray.
        painter.setPen(QPen(Qt::white, qMax<qreal>(1, side / 8)));
        painter.setBrush(QColor(220, 30, 30));
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        // The painter is ended before the pixmap is copied into the icon.
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace TrayBadge
