/*
 * Builds the page script that reads the variables s, m and i, and turns its text reply back into
 * PageValues. The script writes its own JSON: one object per variable, with a kind in k and, where
 * there is one, the value in v. fromScriptResult parses that reply and valueFromJson maps each
 * object to a PageValue, so both sides must agree on the kind names.
 */
#include "platform/PageSnapshot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <limits>

QString PageSnapshot::script()
{
    return QStringLiteral(R"JS((function () {
    'use strict';
    var hex = '0123456789abcdef';
    function quote(t) {
        var out = '"';
        for (var k = 0; k < t.length; ++k) {
            var ch = t[k];
            if (ch >= ' ' && ch <= '~' && ch !== '"' && ch !== '\\') {
                out += ch;
            } else {
                var c = t.charCodeAt(k);
                out += '\\u' + hex[(c >> 12) & 15] + hex[(c >> 8) & 15] + hex[(c >> 4) & 15]
                    + hex[c & 15];
            }
        }
        return out + '"';
    }
    function read(name) {
        var v;
        try {
            if (!(name in window))
                return '{"k":"missing"}';
            v = window[name];
        } catch (e) {
            return '{"k":"missing"}';
        }
        if (v === undefined)
            return '{"k":"empty"}';
        if (v === null)
            return '{"k":"null"}';
        var type = typeof v;
        if (type === 'number')
            return '{"k":"number","v":' + quote('' + v) + '}';
        if (type === 'string')
            return '{"k":"text","v":' + quote(v) + '}';
        if (type === 'boolean')
            return v ? '{"k":"boolean","v":true}' : '{"k":"boolean","v":false}';
        var d = '';
        try {
            d = '' + v;
        } catch (e) {
        }
        return '{"k":"other","v":' + quote(d) + '}';
    }
    return '{"s":' + read('s') + ',"m":' + read('m') + ',"i":' + read('i') + '}';
})())JS");
}

namespace {

// Turns the script's number text back into a double. The C locale keeps '.' as the decimal point
// whatever the system's locale, and text that does not parse gives Missing.
PageValue numberFromText(const QString &text)
{
    if (text == QLatin1String("NaN"))
        return PageValue::number(std::numeric_limits<double>::quiet_NaN());
    if (text == QLatin1String("Infinity"))
        return PageValue::number(std::numeric_limits<double>::infinity());
    if (text == QLatin1String("-Infinity"))
        return PageValue::number(-std::numeric_limits<double>::infinity());
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? PageValue::number(value) : PageValue::missing();
}

PageValue valueFromJson(const QJsonValue &json)
{
    // Anything not an object, such as an absent key, yields an empty object whose kind matches
    // nothing, so it becomes Missing. A known kind whose v has the wrong JSON type also becomes
    // Missing.
    const QJsonObject o = json.toObject();
    const QString kind = o.value(QLatin1String("k")).toString();
    const QJsonValue v = o.value(QLatin1String("v"));
    if (kind == QLatin1String("empty"))
        return PageValue::empty();
    if (kind == QLatin1String("null"))
        return PageValue::null();
    if (kind == QLatin1String("number") && v.isString())
        return numberFromText(v.toString());
    if (kind == QLatin1String("text") && v.isString())
        return PageValue::text(v.toString());
    if (kind == QLatin1String("boolean") && v.isBool())
        return PageValue::boolean(v.toBool());
    if (kind == QLatin1String("other") && v.isString())
        return PageValue::other(v.toString());
    return PageValue::missing();
}

} // namespace

PageSnapshot PageSnapshot::fromScriptResult(const QVariant &result)
{
    PageSnapshot snapshot;
    // A result that is not a string, or text that is not a JSON object, leaves answered false and
    // all three values Missing.
    if (result.typeId() != QMetaType::QString)
        return snapshot;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(result.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return snapshot;
    const QJsonObject o = doc.object();
    snapshot.answered = true;
    snapshot.s = valueFromJson(o.value(QLatin1String("s")));
    snapshot.m = valueFromJson(o.value(QLatin1String("m")));
    snapshot.i = valueFromJson(o.value(QLatin1String("i")));
    return snapshot;
}
