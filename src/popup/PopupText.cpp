/*
 * Draws a label's plain text as wrapped lines. shownLines splits the text at LFs and wraps each
 * paragraph with QTextLayout, breaking inside a word when no word boundary fits. It collects lines
 * until the box height is used up, and the last line that fits takes the rest of its paragraph,
 * elided. paintEvent draws exactly those lines, one lineSpacing apart, from the top of the
 * contents rect.
 */
#include "popup/PopupText.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

PopupText::PopupText(QWidget *parent) : QLabel(parent)
{
    // Visitor text: never markup, links or mnemonics.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QStringList PopupText::shownLines(const QString &text, const QFont &font, const QSize &box)
{
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.lineSpacing();
    // At least one line is shown even in a box lower than a line. A box 74 px high with 18 px line
    // spacing fits 4 lines.
    const int fitting = qMax(1, int(box.height() / lineHeight));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Page text reaches the label through PageText::shown, so every break is an LF.
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            if (lines.size() == fitting - 1) {
                // The last line that fits: whatever is left of the text goes into it, and when
                // that is more than it holds, it ends in an ellipsis.
                QString rest = paragraph.mid(line.textStart());
                const bool more = p + 1 < paragraphs.size();
                QString shown = metrics.elidedText(rest, Qt::ElideRight, box.width());
                // When the rest of this paragraph fits but later paragraphs are cut off, it is
                // elided again with an ellipsis appended, so that it drops its own tail if needed
                // to make room for the mark.
                if (more && shown == rest)
                    shown = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, box.width());
                if (more && !shown.endsWith(QChar(0x2026)))
                    shown += QChar(0x2026);
                // The layout was begun, so it is ended before the early return.
                layout.endLayout();
                lines.append(shown);
                return lines;
            }
            // Each line is sliced from the paragraph by its start and length, so the text drawn
            // matches the wrap computed here.
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

void PopupText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
    qreal y = box.top();
    // Each line is drawn as a single line, so drawText never wraps it again and never shows more
    // lines than shownLines chose.
    for (const QString &line : shownLines(text(), font(), box.size())) {
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}
