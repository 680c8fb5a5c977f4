/*
 * Builds the two scripts that put the page reader on the page and run one read, and turns the
 * reader's JSON reply into a PageSnapshot. The reader's source is loaded once from a compiled-in
 * resource. installScript pins the reader as a read-only, non-configurable window property;
 * script() uses that property when it is a function, otherwise builds a reader on the spot, and
 * passes it textBound. fromScriptResult accepts only a string reply of bounded size that parses as
 * a JSON object. It maps keys o, l and t to origin, loading and title, and s, m and i through
 * valueFromJson, where any unexpected shape becomes Missing rather than an error.
 */
#include "page/PageSnapshot.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// The reader's factory, from src/page/pageReader.js (compiled in), read once.
const QString &readerFactory()
{
    // The lambda runs on the first call only, under C++ static initialisation rules; every later
    // call returns the same string.
    static const QString factory = [] {
        QFile file(QStringLiteral(":/page/pageReader.js"));
        // Built into the program: it cannot be missing unless the build is broken.
        const bool opened = file.open(QIODevice::ReadOnly);
        Q_ASSERT(opened);
        // Q_ASSERT expands to nothing in release builds, so this keeps the otherwise unread flag
        // from drawing an unused-variable warning.
        Q_UNUSED(opened);
        return QString::fromUtf8(file.readAll());
    }();
    return factory;
}

// A number as the reader writes it (the page's own String(number), NaN and Infinity
// included); not the value rule for numeric text, which is PageValue::numberFromText.
PageValue numberFromReader(const QString &text)
{
    // The non-finite values come as these exact spellings and are matched here before the numeric
    // parse, so each maps to its own double.
    if (text == QLatin1String("NaN"))
        return PageValue::number(std::numeric_limits<double>::quiet_NaN());
    if (text == QLatin1String("Infinity"))
        return PageValue::number(std::numeric_limits<double>::infinity());
    if (text == QLatin1String("-Infinity"))
        return PageValue::number(-std::numeric_limits<double>::infinity());
    bool ok = false;
    // The C locale means a dot decimal point and no group separators whatever the user's locale;
    // text that does not parse becomes Missing, not 0.
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? PageValue::number(value) : PageValue::missing();
}

// With neither n nor h the reply is an uncut text, accepted only up to textBound units. If either
// key is present, both must be valid: n a whole number above the head's length and at most 1e15, h
// exactly 16 lowercase hex digits. Otherwise the result is Missing. Example: a head of 10000 units
// with n 25000 and a valid h gives cutText(head, 25000, h); n 10000 with that head gives Missing.
PageValue textFromJson(const QJsonObject &o, const QString &text)
{
    const QJsonValue length = o.value(QLatin1String("n"));
    const QJsonValue digest = o.value(QLatin1String("h"));
    if (length.isUndefined() && digest.isUndefined())
        return text.size() <= PageSnapshot::textBound ? PageValue::text(text)
                                                      : PageValue::missing();
    static const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
    // A non-number n reads as -1, which the next test rejects anyway; the 1e15 cap keeps n exact
    // in a double and inside qint64 for the cast below.
    const double n = length.toDouble(-1);
    if (!length.isDouble() || n != std::floor(n) || n <= text.size() || n > 1e15 ||
        !digest.isString() || !hex16.match(digest.toString()).hasMatch())
        return PageValue::missing();
    return PageValue::cutText(text, qint64(n), digest.toString());
}

PageValue valueFromJson(const QJsonValue &json)
{
    // A json that is not an object gives an empty object here, so k reads as empty text and the
    // result falls through to Missing.
    const QJsonObject o = json.toObject();
    const QString kind = o.value(QLatin1String("k")).toString();
    const QJsonValue v = o.value(QLatin1String("v"));
    if (kind == QLatin1String("empty"))
        return PageValue::empty();
    if (kind == QLatin1String("null"))
        return PageValue::null();
    // Each kind is taken only when v has the JSON type that kind needs: numbers arrive as strings,
    // booleans as JSON booleans.
    if (kind == QLatin1String("number") && v.isString())
        return numberFromReader(v.toString());
    if (kind == QLatin1String("text") && v.isString())
        return textFromJson(o, v.toString());
    if (kind == QLatin1String("boolean") && v.isBool())
        return PageValue::boolean(v.toBool());
    if (kind == QLatin1String("other") && v.isString())
        return PageValue::other(v.toString());
    return PageValue::missing();
}

} // namespace

QString PageSnapshot::readerName()
{
    // installScript defines this name and script() looks it up, so both must use this one
    // function.
    return QStringLiteral("__quorvanePageReader");
}

QString PageSnapshot::installScript()
{
    // The factory's result, the reader function itself, becomes the property's value; the
    // try/catch keeps any exception from escaping into the page at document creation.
    return QStringLiteral("(function () { 'use strict'; try { Object.defineProperty(window, '") +
           readerName() + QStringLiteral("', {value: (") + readerFactory() +
           QStringLiteral(")(), writable: false, enumerable: false, configurable: false});"
                          " } catch (e) {} })();");
}

QString PageSnapshot::script()
{
    // Any exception during the read returns '{}', which fromScriptResult parses as an object with
    // no keys: answered true, empty origin and title, and all three values Missing.
    return QStringLiteral("(function () { 'use strict'; try { var read = window['") + readerName() +
           QStringLiteral("']; if (typeof read !== 'function') read = (") + readerFactory() +
           QStringLiteral(")(); return read(") + QString::number(textBound) +
           QStringLiteral("); } catch (e) { return '{}'; } })()");
}

PageSnapshot PageSnapshot::fromScriptResult(const QVariant &result)
{
    PageSnapshot snapshot;
    // Any result that is not a string leaves the default snapshot, with answered false.
    if (result.typeId() != QMetaType::QString)
        return snapshot;
    // The reader's reply is at most a few times textBound; anything far larger is not its.
    const QString reply = result.toString();
    // With textBound at 10000 the limit is 3 * (6 * 10000 + 200) = 180600 UTF-16 units; a longer
    // reply is not parsed at all.
    if (reply.size() > 3 * (6 * textBound + 200))
        return snapshot;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return snapshot;
    const QJsonObject o = doc.object();
    // answered is set only once the reply parsed as an object; absent keys then give empty text,
    // false, or Missing.
    snapshot.answered = true;
    snapshot.origin = o.value(QLatin1String("o")).toString();
    snapshot.loading = o.value(QLatin1String("l")).toBool();
    snapshot.title = o.value(QLatin1String("t")).toString();
    snapshot.s = valueFromJson(o.value(QLatin1String("s")));
    snapshot.m = valueFromJson(o.value(QLatin1String("m")));
    snapshot.i = valueFromJson(o.value(QLatin1String("i")));
    return snapshot;
}
