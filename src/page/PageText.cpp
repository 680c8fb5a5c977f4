/*
 * Filters page-written text for display by walking it one code point at a time and joining valid
 * surrogate pairs. shown folds every line break to one LF, counting CR LF once, and turns a tab
 * into a space. It drops other control characters, and drops format and line or paragraph
 * separator characters except ZWNJ and ZWJ. oneLine runs shown and then turns each LF into a
 * space.
 */
#include "page/PageText.h"

#include <QChar>

namespace {

bool hidden(char32_t c)
{
    // ZWNJ and ZWJ belong to Other_Format, so they must be excluded before the category test.
    if (c == 0x200C || c == 0x200D)
        return false;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

bool lineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85;
}

} // namespace

QString PageText::shown(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype k = 0; k < size; ++k) {
        const QChar unit = text.at(k);
        // A lone high surrogate, or one at the very end, is judged as a code point of its own.
        const bool pair = unit.isHighSurrogate() && k + 1 < size && text.at(k + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, text.at(k + 1)) : unit.unicode();
        // Control characters draw as boxes or nothing: a break stays a break, a tab a space,
        // the rest go.
        if (lineBreak(c)) {
            // An LF right after a CR completes a CR LF already written, so "a\r\nb" gives "a\nb"
            // while "a\r\rb" gives two LFs.
            if (!(c == u'\n' && k > 0 && text.at(k - 1) == u'\r'))
                kept.append(QLatin1Char('\n'));
            continue;
        }
        if (c == u'\t') {
            kept.append(QLatin1Char(' '));
            continue;
        }
        if (QChar::category(c) == QChar::Other_Control)
            continue;
        if (!hidden(c)) {
            kept.append(unit);
            if (pair)
                kept.append(text.at(k + 1));
        }
        // The low surrogate is skipped whether the pair was kept or dropped.
        if (pair)
            ++k;
    }
    return kept;
}

QString PageText::oneLine(const QString &text)
{
    QString line = shown(text);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}
