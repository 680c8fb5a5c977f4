#pragma once

#include <QString>

// One script variable of the console page as it stood when it was read.
class PageValue
{
public:
    enum class Kind {
        Missing, // the page window has no such property
        Empty,   // declared without a value (undefined)
        Null,
        Number,
        Text,
        Boolean,
        Other, // an object, a function, an element...
    };

    PageValue() = default;

    static PageValue missing() { return PageValue(Kind::Missing); }
    static PageValue empty() { return PageValue(Kind::Empty); }
    static PageValue null() { return PageValue(Kind::Null); }
    static PageValue number(double value);
    static PageValue text(const QString &value);
    static PageValue boolean(bool value);
    // description: what the page's own conversion to text gave, if anything.
    static PageValue other(const QString &description);

    Kind kind() const { return m_kind; }
    bool isMissing() const { return m_kind == Kind::Missing; }
    double number() const { return m_number; }
    // The text of a Text value, or the description of an Other value.
    const QString &text() const { return m_text; }
    bool boolean() const { return m_boolean; }

    bool operator==(const PageValue &other) const;
    bool operator!=(const PageValue &other) const { return !(*this == other); }

    // For test failure messages.
    QString debugText() const;

private:
    explicit PageValue(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Missing;
    double m_number = 0;
    QString m_text;
    bool m_boolean = false;
};
