/*
 * Paints the settings header at its fixed design size and scales the painter, so a widget of
 * another size only stretches the same picture. The gradient, the bottom edge line, the handset
 * icon and the outlined brand word are drawn in that order, each over the ones before.
 */
#include "settingsdlg/SettingsBanner.h"

#include "AppIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor stripTop(0xe8, 0xf1, 0xfc);
const QColor stripBottom(0xc2, 0xd8, 0xf2);
const QColor stripEdge(0x9f, 0xbb, 0xdd);
const QColor letterFill(0xfb, 0xfd, 0xff);
const QColor letterEdge(0x86, 0xa6, 0xcf);

} // namespace

SettingsBanner::SettingsBanner(QWidget *parent) : QWidget(parent)
{
    // paintEvent fills the whole design rectangle with the gradient, so Qt need not clear the
    // background first.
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
    // The half-pixel offset puts the 1-pixel line on the last design row, so it does not straddle
    // two rows and get half clipped.
    painter.drawLine(QPointF(0, design.height() - 0.5),
                     QPointF(design.width(), design.height() - 0.5));

    AppIcon::drawHandset(painter, QRectF(7, 3, 29, 29), AppIcon::productBlue);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(27);
    font.setBold(true);
    font.setItalic(true);
    const QString word = QStringLiteral("Quorvane");
    const QFontMetricsF metrics(font);
    // The word's right end stays 14 design pixels from the strip's right end. It is centred
    // vertically: the text box top is (35 - height) / 2, and the baseline sits one ascent below
    // that.
    const QPointF origin(design.width() - 14 - metrics.horizontalAdvance(word),
                         (design.height() - metrics.height()) / 2 + metrics.ascent());
    QPainterPath letters;
    letters.addText(origin, font, word);
    // Pale letters on a pale strip need a soft edge to be read.
    painter.setPen(QPen(letterEdge, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(letters);
    // The fill goes over the outline, so it covers the pen's inner half and only the outer half
    // shows as the edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(letterFill);
    painter.drawPath(letters);
}
