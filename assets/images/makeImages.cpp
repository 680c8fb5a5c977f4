// Draws the images of the network-check window and the application icon:
//   makeImages <output folder>
// Run it with QT_QPA_PLATFORM=offscreen; the make-images script beside it does that.

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTextStream>

#include <cstdio>

namespace {

const QColor productBlue(0x1f, 0x6f, 0xd1);
const QColor productBlueDark(0x15, 0x53, 0xa3);

// A telephone handset in a 24 x 24 box: earpiece at the top left, mouthpiece at the bottom
// right, the grip bowing towards the bottom left.
QPainterPath handsetPath()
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

void drawHandset(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(handsetPath());
    painter.restore();
}

QImage appIcon()
{
    QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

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
    return image;
}

QImage banner()
{
    QImage image(380, 35, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient band(0, 0, 0, 35);
    band.setColorAt(0, QColor(0xe4, 0xeb, 0xf2));
    band.setColorAt(1, QColor(0xbf, 0xcd, 0xdc));
    painter.fillRect(image.rect(), band);
    painter.setPen(QColor(0xa9, 0xb8, 0xc9));
    painter.drawLine(0, 34, 379, 34);

    drawHandset(painter, QRectF(7, 3, 29, 29), productBlue);

    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    const QString name = QStringLiteral("Quorvane 珀薇兰");
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(name);
    const QPointF origin(380 - 12 - width, (35 - metrics.height()) / 2 + metrics.ascent());
    QPainterPath text;
    text.addText(origin, font, name);
    // Pale letters need a soft edge to stand out from a pale band.
    painter.setPen(QPen(QColor(0x8b, 0x9d, 0xb3), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(text);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfa, 0xfc, 0xff));
    painter.drawPath(text);
    return image;
}

QImage progress()
{
    QImage image(398, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);

    QLinearGradient green(0, 1, 0, 19);
    green.setColorAt(0.0, QColor(0xb6, 0xf0, 0xa8));
    green.setColorAt(0.45, QColor(0x3f, 0xc1, 0x2a));
    green.setColorAt(0.55, QColor(0x2c, 0xae, 0x1a));
    green.setColorAt(1.0, QColor(0x8c, 0xe0, 0x78));
    constexpr int blockWidth = 8;
    constexpr int gap = 2;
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
    const bool saved = save(appIcon(), folder, QStringLiteral("quorvane.png")) &&
                       save(banner(), folder, QStringLiteral("banner.png")) &&
                       save(progress(), folder, QStringLiteral("progress.png"));
    return saved ? 0 : 1;
}
