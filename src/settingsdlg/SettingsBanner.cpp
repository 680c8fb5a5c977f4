#include "settingsdlg/SettingsBanner.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace {

const QColor handsetBlue(0x1f, 0x6f, 0xd1);
const QColor stripTop(0xe8, 0xf1, 0xfc);
const QColor stripBottom(0xc2, 0xd8, 0xf2);
const QColor stripEdge(0x9f, 0xbb, 0xdd);
const QColor letterFill(0xfb, 0xfd, 0xff);
const QColor letterEdge(0x86, 0xa6, 0xcf);

// A handset in a 24 x 24 box: earpiece at the top left, mouthpiece at the bottom right, the
// grip bowing towards the bottom left.
QPainterPath handsetPath()
{
    const QRectF gripCircle(20 - 13.5, 4 - 13.5, 27, 27);
    QPainterPath grip;
    grip.arcMoveTo(gripCircle, 180);
    grip.arcTo(gripCircle, 180, 90);
    QPainterPathStroker stroker;
    stroker.setWidth(4.6);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath handset = stroker.createStroke(grip);

    QPainterPath earpiece;
    earpiece.addRoundedRect(QRectF(2.4, 0.8, 9.6, 6.8), 2.6, 2.6);
    QPainterPath mouthpiece;
    mouthpiece.addRoundedRect(QRectF(16.6, 12.0, 6.8, 9.6), 2.6, 2.6);
    return handset.united(earpiece).united(mouthpiece).simplified();
}

} // namespace

SettingsBanner::SettingsBanner(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void SettingsBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in design pixels; a banner of another size is the same picture scaled.
    const QSize design = designSize();
    painter.scale(double(width()) / design.width(), double(height()) / design.height());

    QLinearGradient band(0, 0, 0, design.height());
    band.setColorAt(0, stripTop);
    band.setColorAt(1, stripBottom);
    painter.fillRect(QRectF(QPointF(0, 0), design), band);
    painter.setPen(QPen(stripEdge, 1));
    painter.drawLine(QPointF(0, design.height() - 0.5),
                     QPointF(design.width(), design.height() - 0.5));

    painter.save();
    painter.translate(7, 3);
    painter.scale(29 / 24.0, 29 / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(handsetBlue);
    painter.drawPath(handsetPath());
    painter.restore();

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(27);
    font.setBold(true);
    font.setItalic(true);
    const QString word = QStringLiteral("Quorvane");
    const QFontMetricsF metrics(font);
    const QPointF origin(design.width() - 14 - metrics.horizontalAdvance(word),
                         (design.height() - metrics.height()) / 2 + metrics.ascent());
    QPainterPath letters;
    letters.addText(origin, font, word);
    // Pale letters on a pale strip need a soft edge to be read.
    painter.setPen(QPen(letterEdge, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(letters);
    painter.setPen(Qt::NoPen);
    painter.setBrush(letterFill);
    painter.drawPath(letters);
}
