/*
 * Implements PageValue. Each factory fills only the fields of its kind, and equality compares just
 * those fields. toNumber and toText apply the status poll's value rules, giving Value, Null or
 * Failed. toWhole and the two comparison methods are built on them, so changing a conversion also
 * changes rounding and comparisons. A cut text is marked only by a non-empty digest.
 */
#include "page/PageValue.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

PageValue PageValue::number(double value)
{
    PageValue v(Kind::Number);
    v.m_number = value;
    return v;
}

PageValue PageValue::text(const QString &value)
{
    PageValue v(Kind::Text);
    v.m_text = value;
    // The digest stays empty, so isCut() is false.
    v.m_fullLength = value.size();
    return v;
}

PageValue PageValue::cutText(const QString &head, qint64 fullLength, const QString &digest)
{
    PageValue v(Kind::Text);
    v.m_text = head;
    // Half of a surrogate pair at the cut would show as a broken character.
    if (!v.m_text.isEmpty() && v.m_text.back().isHighSurrogate())
        v.m_text.chop(1);
    // The head, less any trailing high surrogate, is followed by U+2026; a head of 10000 units
    // ending in a high surrogate becomes 9999 units and the ellipsis.
    v.m_text += QChar(0x2026);
    v.m_fullLength = fullLength;
    // isCut() tests for a non-empty digest, so an empty one is replaced by "-" to keep a cut text
    // from reading as uncut.
    v.m_digest = digest.isEmpty() ? QStringLiteral("-") : digest;
    return v;
}

PageValue PageValue::boolean(bool value)
{
    PageValue v(Kind::Boolean);
    v.m_boolean = value;
    return v;
}

PageValue PageValue::other(const QString &description)
{
    PageValue v(Kind::Other);
    v.m_text = description;
    return v;
}

bool PageValue::operator==(const PageValue &other) const
{
    // Different kinds never compare equal: Number 0 differs from Text "0", and Empty from Null.
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Number:
        // NaN is a value the page can hold; two reads of it are the same value.
        return m_number == other.m_number || (std::isnan(m_number) && std::isnan(other.m_number));
    case Kind::Text:
        return m_text == other.m_text && m_fullLength == other.m_fullLength &&
               m_digest == other.m_digest;
    case Kind::Other:
        return m_text == other.m_text;
    case Kind::Boolean:
        return m_boolean == other.m_boolean;
    // Missing, Empty and Null carry no data, so the same kind is enough.
    default:
        return true;
    }
}

std::optional<double> PageValue::numberFromText(const QString &text)
{
    // Accepts "12", "12.", ".5" and "-1e3", with spaces or tabs around them; rejects "", "0x1F",
    // "1,5", "Infinity" and inner spaces.
    static const QRegularExpression numeric(
        QStringLiteral("^[ \\t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \\t]*$"));
    if (!numeric.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // trimmed() removes the outer blanks the pattern allowed. Overflow such as "1e400" ends as
    // nullopt through the isfinite test whatever the parse reports.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString PageValue::numberText(double value)
{
    if (value == 0)
        return QStringLiteral("0"); // minus zero included
    // As the page itself writes them.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // 'g' with 15 significant digits drops trailing zeros: 0.1 + 0.2 prints "0.3"; toUpper turns
    // "1e+21" into "1E+21".
    return QString::number(value, 'g', 15).toUpper();
}

PageValue::Converted<double> PageValue::toNumber() const
{
    Converted<double> result;
    switch (m_kind) {
    // Empty counts as 0.
    case Kind::Empty:
        result.outcome = Outcome::Value;
        result.value = 0;
        break;
    case Kind::Null:
        result.outcome = Outcome::Null;
        break;
    case Kind::Number:
        // Non-finite numbers leave the default outcome, Failed.
        if (std::isfinite(m_number)) {
            result.outcome = Outcome::Value;
            result.value = m_number;
        }
        break;
    case Kind::Text:
        // A cut text fails: its head is not the whole value.
        if (!isCut()) {
            if (const std::optional<double> n = numberFromText(m_text)) {
                result.outcome = Outcome::Value;
                result.value = *n;
            }
        }
        break;
    case Kind::Boolean:
        result.outcome = Outcome::Value;
        result.value = m_boolean ? -1 : 0;
        break;
    case Kind::Missing:
    case Kind::Other:
        break;
    }
    return result;
}

PageValue::Converted<qint64> PageValue::toWhole(qint64 min, qint64 max) const
{
    const Converted<double> n = toNumber();
    Converted<qint64> result;
    // The outcome is carried over, so a Null stays Null rather than becoming Failed.
    result.outcome = n.outcome;
    if (!n.ok())
        return result;
    double whole = std::floor(n.value);
    const double fraction = n.value - whole;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5, floor is -3 with
    // fraction 0.5, and fmod(-3, 2) is -1, so the result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2) != 0))
        whole += 1;
    if (!(whole >= double(min) && whole <= double(max))) {
        // A value outside [min, max] fails even though toNumber succeeded.
        result.outcome = Outcome::Failed;
        return result;
    }
    result.value = qint64(whole);
    return result;
}

PageValue::Converted<QString> PageValue::toText() const
{
    Converted<QString> result;
    switch (m_kind) {
    case Kind::Empty:
        result.outcome = Outcome::Value;
        break;
    case Kind::Null:
        result.outcome = Outcome::Null;
        break;
    case Kind::Number:
        result.outcome = Outcome::Value;
        result.value = numberText(m_number);
        break;
    case Kind::Text:
        result.outcome = Outcome::Value;
        result.value = m_text;
        break;
    case Kind::Boolean:
        result.outcome = Outcome::Value;
        result.value = m_boolean ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case Kind::Missing:
    case Kind::Other:
        break;
    }
    return result;
}

PageValue::Difference PageValue::comparedWithNumber(double value) const
{
    const Converted<double> n = toNumber();
    switch (n.outcome) {
    case Outcome::Null:
        return Difference::NoResult;
    case Outcome::Failed:
        return Difference::Failed;
    case Outcome::Value:
        break;
    }
    // Exact double equality: Text "1.0" and the number 1 are Same.
    return n.value == value ? Difference::Same : Difference::Differs;
}

PageValue::Difference PageValue::comparedWithText(const QString &value) const
{
    const Converted<QString> t = toText();
    switch (t.outcome) {
    case Outcome::Null:
        return Difference::NoResult;
    case Outcome::Failed:
        return Difference::Failed;
    case Outcome::Value:
        break;
    }
    // A cut text is longer than anything its head could equal.
    if (isCut())
        return Difference::Differs;
    // Numbers compare in numberText form, so the number 1 against "1" is Same but against "1.0"
    // Differs; Empty against "" is Same.
    return t.value == value ? Difference::Same : Difference::Differs;
}

QString PageValue::debugText() const
{
    switch (m_kind) {
    case Kind::Missing:
        return QStringLiteral("missing");
    case Kind::Empty:
        return QStringLiteral("empty");
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Number:
        // 17 significant digits show the exact double, unlike numberText's 15.
        return QStringLiteral("number ") + QString::number(m_number, 'g', 17);
    case Kind::Text:
        if (isCut())
            return QStringLiteral("cut text \"%1\" of %2, %3")
                .arg(m_text)
                .arg(m_fullLength)
                .arg(m_digest);
        return QStringLiteral("text \"") + m_text + QLatin1Char('"');
    case Kind::Boolean:
        return m_boolean ? QStringLiteral("boolean true") : QStringLiteral("boolean false");
    case Kind::Other:
        return QStringLiteral("other \"") + m_text + QLatin1Char('"');
    }
    return {};
}
