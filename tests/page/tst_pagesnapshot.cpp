/*
 * Checks how PageSnapshot::fromScriptResult turns the snapshot script's JSON text into PageValues
 * for s, m and i, and how PageValue converts and compares those values under the status-poll
 * rules. Table-driven slots feed raw replies or values together with the expected outcome. The
 * local shown helpers render each conversion as a short string so that one row can state every
 * outcome. The last slot checks WebEngineSetup::flagsWith, which merges engine flags into an
 * existing flag string.
 */
#include "page/PageSnapshot.h"
#include "platform/WebEngineSetup.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <type_traits>

namespace QTest {
// Lets QCOMPARE print a PageValue that differs, through its debugText. QTest frees the returned
// buffer with delete[], hence qstrdup.
template <> char *toString(const PageValue &value)
{
    return qstrdup(value.debugText().toUtf8().constData());
}
} // namespace QTest

// Replies of the snapshot script are read strictly as data: a reply that is not what the
// script writes never becomes a value.
class tst_PageSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void reply_data();
    void reply();
    void noAnswer_data();
    void noAnswer();
    void cutText_data();
    void cutText();
    void cutTextAndReplyLimits();
    void rules_data();
    void rules();
    void numberText_data();
    void numberText();
    void flags_data();
    void flags();
};

void tst_PageSnapshot::reply_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<PageValue>("s");
    QTest::addColumn<PageValue>("m");

    // Tail shared by the rows that vary only s: m is always the text "x" and i is missing. The
    // string also closes the outer object.
    const QString m = QStringLiteral(R"(,"m":{"k":"text","v":"x"},"i":{"k":"missing"}})");
    const PageValue x = PageValue::text(QStringLiteral("x"));
    // Numbers arrive as strings in "v" and are parsed into doubles, exponent form included.
    QTest::newRow("number") << R"({"s":{"k":"number","v":"2.5"})" + m << PageValue::number(2.5)
                            << x;
    QTest::newRow("exponent") << R"({"s":{"k":"number","v":"1e+21"})" + m << PageValue::number(1e21)
                              << x;
    // This row passes only if PageValue comparison counts two NaN numbers as equal.
    QTest::newRow("nan") << R"({"s":{"k":"number","v":"NaN"})" + m
                         << PageValue::number(std::numeric_limits<double>::quiet_NaN()) << x;
    QTest::newRow("minus infinity")
        << R"({"s":{"k":"number","v":"-Infinity"})" + m
        << PageValue::number(-std::numeric_limits<double>::infinity()) << x;
    // A bad value makes only s missing; the reply stays answered and m is still read.
    QTest::newRow("number that is no number")
        << R"({"s":{"k":"number","v":"abc"})" + m << PageValue::missing() << x;
    // A "number" whose "v" is a JSON number rather than a string is refused.
    QTest::newRow("number as json number")
        << R"({"s":{"k":"number","v":3})" + m << PageValue::missing() << x;
    QTest::newRow("unknown kind") << R"({"s":{"k":"date","v":"x"})" + m << PageValue::missing()
                                  << x;
    // An "empty" kind and a "null" kind are kept apart; the boolean i here is not checked.
    QTest::newRow("empty null boolean")
        << R"({"s":{"k":"empty"},"m":{"k":"null"},"i":{"k":"boolean","v":true}})"
        << PageValue::empty() << PageValue::null();
    QTest::newRow("escaped text") << QStringLiteral(
                                         R"({"s":{"k":"other","v":"[object Window]"},)"
                                         R"("m":{"k":"text","v":"\u5ba2\"\\\n\ud83d\ude00"}})")
                                  << PageValue::other(QStringLiteral("[object Window]"))
                                  << PageValue::text(QStringLiteral("客\"\\\n😀"));
    // An empty object still counts as an answer; each variable it lacks is missing.
    QTest::newRow("variables absent from reply")
        << "{}" << PageValue::missing() << PageValue::missing();
}

void tst_PageSnapshot::reply()
{
    QFETCH(QString, json);
    QFETCH(PageValue, s);
    QFETCH(PageValue, m);

    const PageSnapshot snapshot = PageSnapshot::fromScriptResult(json);
    QVERIFY(snapshot.answered);
    QCOMPARE(snapshot.s, s);
    QCOMPARE(snapshot.m, m);
}

void tst_PageSnapshot::noAnswer_data()
{
    QTest::addColumn<QVariant>("result");
    // Every row here leaves the snapshot unanswered: no value, a non-text value, JSON cut short,
    // an array, or anything after the one object.
    QTest::newRow("no page") << QVariant();
    QTest::newRow("not text") << QVariant(3);
    QTest::newRow("broken json") << QVariant(QStringLiteral(R"({"s":{"k":"number")"));
    QTest::newRow("not an object") << QVariant(QStringLiteral("[1,2]"));
    QTest::newRow("trailing code") << QVariant(QStringLiteral("{};alert(1)"));
}

void tst_PageSnapshot::noAnswer()
{
    QFETCH(QVariant, result);
    const PageSnapshot snapshot = PageSnapshot::fromScriptResult(result);
    // An unanswered snapshot leaves all three variables missing.
    QVERIFY(!snapshot.answered);
    QVERIFY(snapshot.s.isMissing());
    QVERIFY(snapshot.m.isMissing());
    QVERIFY(snapshot.i.isMissing());
}

void tst_PageSnapshot::cutText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<PageValue>("m");

    // A head exactly textBound characters long, the most a text value may carry.
    const QString head = QString(PageSnapshot::textBound, QLatin1Char('x'));
    const auto reply = [](const QString &m) {
        // Wraps a given m in a reply whose s is always the number 1, which cutText checks as well.
        return QStringLiteral(R"({"s":{"k":"number","v":"1"},"m":)") + m + QLatin1Char('}');
    };
    // Closes the "v" string after the head, then appends any extra keys and the closing brace.
    const auto text = [&](const QString &extra) {
        return QStringLiteral(R"({"k":"text","v":")") + head + QLatin1Char('"') + extra +
               QLatin1Char('}');
    };
    // A head of textBound characters, plus a whole length "n" and a 16-hex-digit digest "h",
    // becomes a cut text.
    QTest::newRow("cut") << reply(text(R"(,"n":20000000,"h":"0123456789abcdef")"))
                         << PageValue::cutText(head, 20000000, "0123456789abcdef");
    // Exactly textBound characters with neither n nor h is plain text.
    QTest::newRow("whole text at the bound") << reply(text({})) << PageValue::text(head);
    // One character past the bound, with no n or h, is refused: a text this long is accepted only
    // as a cut text.
    QTest::newRow("longer than the bound, not cut")
        << reply(QStringLiteral(R"({"k":"text","v":"x)") + head + QStringLiteral("\"}"))
        << PageValue::missing();
    // n must exceed the head's length, so 10000 is refused here.
    QTest::newRow("length no longer than the head")
        << reply(text(R"(,"n":10000,"h":"0123456789abcdef")")) << PageValue::missing();
    // n must be a whole JSON number, and the text "20000" in the next row fails as well.
    QTest::newRow("length not whole")
        << reply(text(R"(,"n":10000.5,"h":"0123456789abcdef")")) << PageValue::missing();
    QTest::newRow("length as text")
        << reply(text(R"(,"n":"20000","h":"0123456789abcdef")")) << PageValue::missing();
    // The digest must be hex digits only; the final "g" is not one.
    QTest::newRow("digest not hex")
        << reply(text(R"(,"n":20000,"h":"0123456789abcdeg")")) << PageValue::missing();
    // A digest alone, with no length, is refused.
    QTest::newRow("digest without length")
        << reply(text(R"(,"h":"0123456789abcdef")")) << PageValue::missing();
}

void tst_PageSnapshot::cutText()
{
    QFETCH(QString, json);
    QFETCH(PageValue, m);
    const PageSnapshot snapshot = PageSnapshot::fromScriptResult(json);
    QVERIFY(snapshot.answered);
    QCOMPARE(snapshot.m, m);
    // A refused m leaves the rest of the reply readable.
    QCOMPARE(snapshot.s, PageValue::number(1));
}

void tst_PageSnapshot::cutTextAndReplyLimits()
{
    // A cut text shows as its head and an ellipsis, without half a surrogate pair.
    const QString pair = QStringLiteral("😀");
    // The head ends in a lone high surrogate, which text() drops before adding the ellipsis: "ab"
    // plus "…".
    const PageValue cut = PageValue::cutText(QStringLiteral("ab") + pair.at(0), 900, "x");
    QCOMPARE(cut.text(), QStringLiteral("ab…"));
    // fullLength gives n, 900, not the head's length of 3.
    QCOMPARE(cut.fullLength(), 900);
    // Two cut texts with the same head differ when the whole differs.
    QVERIFY(PageValue::cutText("ab", 900, "1") != PageValue::cutText("ab", 900, "2"));
    QVERIFY(PageValue::cutText("ab", 900, "1") != PageValue::cutText("ab", 901, "1"));
    // A cut text never equals plain text, even when the shown strings match.
    QVERIFY(PageValue::cutText("ab", 900, "1") != PageValue::text(QStringLiteral("ab…")));

    // A reply far beyond anything the reader writes is not read at all.
    const QString huge = QStringLiteral(R"({"s":{"k":"text","v":")") +
                         QString(4 * 6 * PageSnapshot::textBound, QLatin1Char('x')) +
                         QStringLiteral("\"}}");
    // A reply 24 times textBound characters long is refused as a whole and left unanswered.
    QVERIFY(!PageSnapshot::fromScriptResult(huge).answered);
}

// The value rules of the status poll, one row per kind of page value.
void tst_PageSnapshot::rules_data()
{
    // Each row gives one value and the expected result of five conversions, as rendered by shown.
    QTest::addColumn<PageValue>("value");
    QTest::addColumn<QString>("number");      // toNumber: the value, "null" or "fail"
    QTest::addColumn<QString>("status");      // toWhole in 16 bits
    QTest::addColumn<QString>("text");        // toText: "=" and the text, "null" or "fail"
    QTest::addColumn<QString>("withOne");     // comparedWithNumber(1)
    QTest::addColumn<QString>("withTextOne"); // comparedWithText("1")

    const auto n = [](double v) { return PageValue::number(v); };
    const auto t = [](const char *v) { return PageValue::text(QString::fromUtf8(v)); };

    QTest::newRow("one") << n(1) << "1"
                         << "1"
                         << "=1"
                         << "same"
                         << "same";
    // Halves round to even: 2.5 becomes 2 and 3.5 becomes 4, and in the next rows -2.5 becomes -2
    // and 0.5 becomes 0.
    QTest::newRow("2.5 to even") << n(2.5) << "2.5"
                                 << "2"
                                 << "=2.5"
                                 << "differs"
                                 << "differs";
    QTest::newRow("3.5 to even") << n(3.5) << "3.5"
                                 << "4"
                                 << "=3.5"
                                 << "differs"
                                 << "differs";
    QTest::newRow("-2.5 to even") << n(-2.5) << "-2.5"
                                  << "-2"
                                  << "=-2.5"
                                  << "differs"
                                  << "differs";
    QTest::newRow("0.5 to even") << n(0.5) << "0.5"
                                 << "0"
                                 << "=0.5"
                                 << "differs"
                                 << "differs";
    QTest::newRow("1.4999 down") << n(1.4999) << "1.4999"
                                 << "1"
                                 << "=1.4999"
                                 << "differs"
                                 << "differs";
    // Minus zero shows as "0".
    QTest::newRow("minus zero") << n(-0.0) << "0"
                                << "0"
                                << "=0"
                                << "differs"
                                << "differs";
    QTest::newRow("32767") << n(32767) << "32767"
                           << "32767"
                           << "=32767"
                           << "differs"
                           << "differs";
    // 32767.5 rounds to even, 32768, which is past 32767, so it fails rather than being clamped.
    QTest::newRow("32767.5 rounds out of 16 bits") << n(32767.5) << "32767.5"
                                                   << "fail"
                                                   << "=32767.5"
                                                   << "differs"
                                                   << "differs";
    // -32768.5 rounds to even, -32768, which just fits.
    QTest::newRow("-32768.5 rounds into 16 bits") << n(-32768.5) << "-32768.5"
                                                  << "-32768"
                                                  << "=-32768.5"
                                                  << "differs"
                                                  << "differs";
    QTest::newRow("40000") << n(40000) << "40000"
                           << "fail"
                           << "=40000"
                           << "differs"
                           << "differs";
    QTest::newRow("-40000") << n(-40000) << "-40000"
                            << "fail"
                            << "=-40000"
                            << "differs"
                            << "differs";
    // 1e21 shows in exponent form as "1E+21" and is far out of the 16-bit range.
    QTest::newRow("1e21") << n(1e21) << "1E+21"
                          << "fail"
                          << "=1E+21"
                          << "differs"
                          << "differs";
    // 0.1 + 0.2 is stored as 0.30000000000000004, which shows as "0.3" in 15 significant digits
    // and rounds to the whole number 0.
    QTest::newRow("0.1 + 0.2 in 15 digits") << n(0.1 + 0.2) << "0.3"
                                            << "0"
                                            << "=0.3"
                                            << "differs"
                                            << "differs";
    // A number that fails to convert still has a text form, "NaN", so comparing it with a number
    // fails while comparing it with text just differs.
    QTest::newRow("NaN") << n(std::numeric_limits<double>::quiet_NaN()) << "fail"
                         << "fail"
                         << "=NaN"
                         << "failed"
                         << "differs";
    QTest::newRow("infinity") << n(std::numeric_limits<double>::infinity()) << "fail"
                              << "fail"
                              << "=Infinity"
                              << "failed"
                              << "differs";
    // Text that reads as a number converts and compares equal to both the number 1 and the text
    // "1".
    QTest::newRow("numeric text") << t("1") << "1"
                                  << "1"
                                  << "=1"
                                  << "same"
                                  << "same";
    // Blanks around the number are ignored when it is read as a number, but they stay in the text
    // form.
    QTest::newRow("numeric text with blanks") << t(" 2.5 ") << "2.5"
                                              << "2"
                                              << "= 2.5 "
                                              << "differs"
                                              << "differs";
    QTest::newRow("numeric text with exponent") << t("-1e2") << "-100"
                                                << "-100"
                                                << "=-1e2"
                                                << "differs"
                                                << "differs";
    QTest::newRow("numeric text .5") << t(".5") << "0.5"
                                     << "0"
                                     << "=.5"
                                     << "differs"
                                     << "differs";
    // Non-numeric text, empty text, "Infinity", hex, and a value beyond double range all fail as
    // numbers, while their text form stays.
    QTest::newRow("text not a number") << t("abc") << "fail"
                                       << "fail"
                                       << "=abc"
                                       << "failed"
                                       << "differs";
    QTest::newRow("empty text") << t("") << "fail"
                                << "fail"
                                << "="
                                << "failed"
                                << "differs";
    QTest::newRow("text Infinity") << t("Infinity") << "fail"
                                   << "fail"
                                   << "=Infinity"
                                   << "failed"
                                   << "differs";
    QTest::newRow("hex text") << t("0x10") << "fail"
                              << "fail"
                              << "=0x10"
                              << "failed"
                              << "differs";
    QTest::newRow("text too large") << t("1e400") << "fail"
                                    << "fail"
                                    << "=1e400"
                                    << "failed"
                                    << "differs";
    QTest::newRow("text case matters") << t("ABC") << "fail"
                                       << "fail"
                                       << "=ABC"
                                       << "failed"
                                       << "differs";
    // null converts to Null everywhere, and both comparisons give NoResult.
    QTest::newRow("null") << PageValue::null() << "null"
                          << "null"
                          << "null"
                          << "noresult"
                          << "noresult";
    // A variable declared without a value reads as 0 and as empty text.
    QTest::newRow("declared without value") << PageValue::empty() << "0"
                                            << "0"
                                            << "="
                                            << "differs"
                                            << "differs";
    // missing fails every conversion and comparison, text included.
    QTest::newRow("missing") << PageValue::missing() << "fail"
                             << "fail"
                             << "fail"
                             << "failed"
                             << "failed";
    // true reads as -1.
    QTest::newRow("true") << PageValue::boolean(true) << "-1"
                          << "-1"
                          << "=true"
                          << "differs"
                          << "differs";
    QTest::newRow("false") << PageValue::boolean(false) << "0"
                           << "0"
                           << "=false"
                           << "differs"
                           << "differs";
    // An object or a getter fails every conversion and comparison.
    QTest::newRow("object") << PageValue::other("object") << "fail"
                            << "fail"
                            << "fail"
                            << "failed"
                            << "failed";
    QTest::newRow("getter") << PageValue::other("accessor") << "fail"
                            << "fail"
                            << "fail"
                            << "failed"
                            << "failed";
    // A cut text never converts to a number, even with the head "1". Its text form is the head
    // plus the ellipsis.
    QTest::newRow("cut text") << PageValue::cutText("1", 20000, "0123456789abcdef") << "fail"
                              << "fail"
                              << "=1…"
                              << "failed"
                              << "differs";
}

namespace {

// Renders a conversion as one table cell. Text gets a "=" prefix so that empty text, "=", cannot
// be confused with "null" or "fail".
template <typename T> QString shown(const PageValue::Converted<T> &c)
{
    switch (c.outcome) {
    case PageValue::Outcome::Null:
        return QStringLiteral("null");
    case PageValue::Outcome::Failed:
        return QStringLiteral("fail");
    case PageValue::Outcome::Value:
        break;
    }
    // if constexpr compiles only the branch for T: QString text, a double through numberText, or
    // an integer through QString::number.
    if constexpr (std::is_same_v<T, QString>)
        return QLatin1Char('=') + c.value;
    else if constexpr (std::is_same_v<T, double>)
        return PageValue::numberText(c.value);
    else
        return QString::number(c.value);
}

// Renders a comparison outcome as one table cell.
QString shown(PageValue::Difference d)
{
    switch (d) {
    case PageValue::Difference::Same:
        return QStringLiteral("same");
    case PageValue::Difference::Differs:
        return QStringLiteral("differs");
    case PageValue::Difference::NoResult:
        return QStringLiteral("noresult");
    case PageValue::Difference::Failed:
        return QStringLiteral("failed");
    }
    // A value outside the four enumerators gives an empty string, which matches no table cell.
    return {};
}

} // namespace

void tst_PageSnapshot::rules()
{
    QFETCH(PageValue, value);
    QFETCH(QString, number);
    QFETCH(QString, status);
    QFETCH(QString, text);
    QFETCH(QString, withOne);
    QFETCH(QString, withTextOne);

    QCOMPARE(shown(value.toNumber()), number);
    // The whole-number conversion is checked against the signed 16-bit range the status column
    // names.
    QCOMPARE(shown(value.toWhole(-32768, 32767)), status);
    QCOMPARE(shown(value.toText()), text);
    QCOMPARE(shown(value.comparedWithNumber(1)), withOne);
    QCOMPARE(shown(value.comparedWithText(QStringLiteral("1"))), withTextOne);
}

// numberText writes at most 15 significant digits and switches to an exponent with a sign and at
// least two digits.
void tst_PageSnapshot::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 3.0 << "3";
    QTest::newRow("fraction") << 2.5 << "2.5";
    QTest::newRow("15 digits") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("large whole") << 123456789012345.0 << "123456789012345";
    // Sixteen digits no longer fit, so the value rounds to 15 significant digits in exponent form.
    QTest::newRow("past 15 digits") << 1234567890123456.0 << "1.23456789012346E+15";
    // Small values also take the exponent form, padded to two digits: "1E-07".
    QTest::newRow("small") << 1e-7 << "1E-07";
    QTest::newRow("negative") << -42.0 << "-42";
}

void tst_PageSnapshot::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(PageValue::numberText(value), text);
}

void tst_PageSnapshot::flags_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("expected");

    // The flags flagsWith adds, in the order it adds them.
    const QByteArray all = "--disable-background-timer-throttling --disable-renderer-backgrounding"
                           " --disable-backgrounding-occluded-windows --no-unsandboxed-zygote";
    QTest::newRow("none set") << QByteArray() << all;
    // Flags already present come first and are kept. The existing trailing space serves as the
    // separator.
    QTest::newRow("rig flags kept")
        << QByteArray("--no-sandbox --disable-gpu ") << "--no-sandbox --disable-gpu " + all;
    // A flag already present is not added twice.
    QTest::newRow("already there") << all << all;
    // A flag already set keeps its place, and the missing ones follow in their usual order, joined
    // by a space.
    QTest::newRow("one there")
        << QByteArray("--disable-renderer-backgrounding")
        << QByteArray("--disable-renderer-backgrounding --disable-background-timer-throttling"
                      " --disable-backgrounding-occluded-windows --no-unsandboxed-zygote");
}

void tst_PageSnapshot::flags()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, expected);
    QCOMPARE(WebEngineSetup::flagsWith(existing), expected);
    // flagsWith does not add --no-sandbox: the result has it only when the existing string already
    // did.
    QVERIFY(!WebEngineSetup::flagsWith(existing).contains("--no-sandbox") ||
            existing.contains("--no-sandbox"));
}

// GUILESS gives a core application without widgets.
QTEST_GUILESS_MAIN(tst_PageSnapshot)
#include "tst_pagesnapshot.moc"
