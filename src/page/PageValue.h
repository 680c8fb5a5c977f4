#pragma once

#include <QString>

#include <optional>

// One script variable of the console page as it stood when it was read, and the rules by
// which the status poll turns it into a number or a text.
class PageValue
{
public:
    enum class Kind {
        Missing, // the page window has no such data property
        Empty,   // declared without a value (undefined)
        Null,
        Number,
        Text,
        Boolean,
        Other, // an object, a function, a property with a getter...
    };

    PageValue() = default;

    static PageValue missing() { return PageValue(Kind::Missing); }
    static PageValue empty() { return PageValue(Kind::Empty); }
    static PageValue null() { return PageValue(Kind::Null); }
    static PageValue number(double value);
    static PageValue text(const QString &value);
    // A text longer than the read bound: its first code units, its whole length and a
    // digest of the whole, so that a change beyond the cut still shows.
    static PageValue cutText(const QString &head, qint64 fullLength, const QString &digest);
    static PageValue boolean(bool value);
    // description: what kind of thing it is ("object", "function", "accessor"...).
    static PageValue other(const QString &description);

    Kind kind() const { return m_kind; }
    bool isMissing() const { return m_kind == Kind::Missing; }
    double number() const { return m_number; }
    // The text of a Text value (for a cut one: its head and an ellipsis), or the
    // description of an Other value.
    const QString &text() const { return m_text; }
    bool boolean() const { return m_boolean; }
    bool isCut() const { return !m_digest.isEmpty(); }
    qint64 fullLength() const { return m_fullLength; }
    const QString &digest() const { return m_digest; }

    bool operator==(const PageValue &other) const;
    bool operator!=(const PageValue &other) const { return !(*this == other); }

    // --- Value rules -------------------------------------------------------------------
    // A conversion gives a value, a null (which has no value and makes a comparison give
    // no result), or fails (the statement that needed it is abandoned).
    enum class Outcome { Value, Null, Failed };
    template <typename T> struct Converted
    {
        Outcome outcome = Outcome::Failed;
        T value{};
        bool ok() const { return outcome == Outcome::Value; }
    };

    // Numbers as they are, numeric text as its number, declared-without-value as 0, true
    // as -1 and false as 0. Not-a-number and the infinities fail, as does every other kind.
    Converted<double> toNumber() const;
    // toNumber() rounded to the nearest whole number, halves to the even neighbour; fails
    // outside [min, max].
    Converted<qint64> toWhole(qint64 min, qint64 max) const;
    // Texts as they are, declared-without-value as empty text, numbers in shortest form,
    // booleans as the page spells them. Missing and other kinds fail.
    Converted<QString> toText() const;

    enum class Difference { Same, Differs, NoResult, Failed };
    // Compared as numbers; a null gives no result.
    Difference comparedWithNumber(double value) const;
    // Compared as texts, exactly; a null gives no result.
    Difference comparedWithText(const QString &value) const;

    // Text that is a number: optional blanks, a sign, digits with an optional decimal
    // point, an optional exponent. Anything else, or a number too large, gives nothing.
    static std::optional<double> numberFromText(const QString &text);
    // The shortest decimal form with up to 15 significant digits; whole numbers have no
    // decimal point.
    static QString numberText(double value);

    // For test failure messages.
    QString debugText() const;

private:
    explicit PageValue(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Missing;
    double m_number = 0;
    QString m_text;
    bool m_boolean = false;
    qint64 m_fullLength = 0;
    QString m_digest;
};
