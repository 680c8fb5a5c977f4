#include "page/PageText.h"

#include <QChar>

namespace {

bool hidden(char32_t c)
{
    if (c == 0x200C || c == 0x200D)
        return false;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

} // namespace

QString PageText::shown(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype k = 0; k < size; ++k) {
        const QChar unit = text.at(k);
        const bool pair = unit.isHighSurrogate() && k + 1 < size && text.at(k + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, text.at(k + 1)) : unit.unicode();
        if (!hidden(c)) {
            kept.append(unit);
            if (pair)
                kept.append(text.at(k + 1));
        }
        if (pair)
            ++k;
    }
    return kept;
}
