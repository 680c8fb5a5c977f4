/*
 * Builds PageValues through one factory per kind, each setting the kind and the single field that
 * kind uses. It also compares and prints them by kind.
 */
#include "platform/PageValue.h"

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
    // Values of different kinds are never equal. Missing, Empty and Null carry no field, so the
    // default branch makes any two of the same kind equal.
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Number:
        // NaN is a value the page can hold; two reads of it are the same value.
        return m_number == other.m_number || (std::isnan(m_number) && std::isnan(other.m_number));
    case Kind::Text:
    // Other compares by its description, which is kept in the same text field as Text.
    case Kind::Other:
        return m_text == other.m_text;
    case Kind::Boolean:
        return m_boolean == other.m_boolean;
    default:
        return true;
    }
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
        // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
        // 0.10000000000000001.
        return QStringLiteral("number ") + QString::number(m_number, 'g', 17);
    case Kind::Text:
        return QStringLiteral("text \"") + m_text + QLatin1Char('"');
    case Kind::Boolean:
        return m_boolean ? QStringLiteral("boolean true") : QStringLiteral("boolean false");
    case Kind::Other:
        return QStringLiteral("other \"") + m_text + QLatin1Char('"');
    }
    return {};
}
