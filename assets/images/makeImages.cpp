// Draws the images of the network-check window and the application icon:
//   makeImages <output folder>
// Run it with QT_QPA_PLATFORM=offscreen; the make-images script beside it does that.

#include "AppIcon.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>

namespace {

QImage appIcon()
{
    // Drawn at the design size, so the icon needs no scaling.
    QImage image(AppIcon::designSize, AppIcon::designSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcon::draw(painter);
    return image;
}

QImage banner()
{
    // RGB32 has no alpha, and the gradient fill below covers every pixel.
    QImage image(380, 35, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient band(0, 0, 0, 35);
    band.setColorAt(0, QColor(0xe4, 0xeb, 0xf2));
    band.setColorAt(1, QColor(0xbf, 0xcd, 0xdc));
    painter.fillRect(image.rect(), band);
    painter.setPen(QColor(0xa9, 0xb8, 0xc9));
    // A darker one-pixel rule along the bottom row, y 34 of 0–34.
    painter.drawLine(0, 34, 379, 34);

    // The handset's 24-unit box is scaled to 29 px, a factor of about 1.21, placed 7 px from the
    // left and 3 px from the top.
    AppIcon::drawHandset(painter, QRectF(7, 3, 29, 29), AppIcon::productBlue);

    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    const QString name = QStringLiteral("Quorvane 珀薇兰");
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(name);
    // Right-aligned with a 12 px margin. The baseline sits one ascent below a top margin that
    // centres the font's full height in the 35 px band.
    const QPointF origin(380 - 12 - width, (35 - metrics.height()) / 2 + metrics.ascent());
    QPainterPath text;
    // Turned into a path so the text can be outlined and then filled.
    text.addText(origin, font, name);
    // Pale letters need a soft edge to stand out from a pale band.
    painter.setPen(QPen(QColor(0x8b, 0x9d, 0xb3), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(text);
    // The outline is drawn first and the fill then covers the inner half of the 1.6 px stroke,
    // leaving about 0.8 px of edge outside the letters; in the other order the stroke would cover
    // the letters.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfa, 0xfc, 0xff));
    painter.drawPath(text);
    return image;
}

QImage progress()
{
    // A white background, showing as a 2 px margin around the blocks.
    QImage image(398, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);

    // The gradient spans y 1–19 while the blocks cover y 2–17, so its lightest ends fall just
    // outside them.
    QLinearGradient green(0, 1, 0, 19);
    green.setColorAt(0.0, QColor(0xb6, 0xf0, 0xa8));
    green.setColorAt(0.45, QColor(0x3f, 0xc1, 0x2a));
    green.setColorAt(0.55, QColor(0x2c, 0xae, 0x1a));
    green.setColorAt(1.0, QColor(0x8c, 0xe0, 0x78));
    constexpr int blockWidth = 8;
    constexpr int gap = 2;
    // Blocks start at x 2, 12, …, 382. The next would start at 392 and end past 398, so 39 blocks
    // fit, the last ending at 390.
    for (int x = 2; x + blockWidth <= 398; x += blockWidth + gap)
        painter.fillRect(QRect(x, 2, blockWidth, 16), green);
    return image;
}

bool save(const QImage &image, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (image.save(path, "PNG"))
        return true;
    QTextStream(stderr) << "cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: makeImages <output folder>\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // && stops at the first failed save, so the later images are neither drawn nor written. Any
    // failure exits with code 1, and a wrong argument count with code 2.
    const bool saved = save(appIcon(), folder, QStringLiteral("quorvane.png")) &&
                       save(banner(), folder, QStringLiteral("banner.png")) &&
                       save(progress(), folder, QStringLiteral("progress.png"));
    return saved ? 0 : 1;
}
