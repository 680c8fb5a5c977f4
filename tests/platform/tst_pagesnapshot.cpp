/*
 * Checks two parsers used with the web engine. One turns the snapshot script's reply into typed
 * values, and the other builds the engine's command-line flags. reply rows give a JSON text and
 * the values expected for s and m. noAnswer rows give results that must leave the snapshot
 * unanswered with s, m and i all missing. flags rows give the existing flags and the full string
 * expected.
 */
#include "platform/PageSnapshot.h"
#include "platform/WebEngineSetup.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace QTest {
// QCOMPARE prints mismatched values through this; the text comes from debugText, in a buffer from
// qstrdup that the test framework frees.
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
    void flags_data();
    void flags();
};

void tst_PageSnapshot::reply_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<PageValue>("s");
    QTest::addColumn<PageValue>("m");

    // Shared tail for the number rows: m is always the text "x" and i is missing, so only s
    // varies.
    const QString m = QStringLiteral(R"(,"m":{"k":"text","v":"x"},"i":{"k":"missing"}})");
    const PageValue x = PageValue::text(QStringLiteral("x"));
    // Numbers arrive as strings: "2.5" gives 2.5 and "1e+21" gives 1e21. "NaN" and "-Infinity",
    // which JSON numbers cannot carry, are accepted too.
    QTest::newRow("number") << R"({"s":{"k":"number","v":"2.5"})" + m << PageValue::number(2.5)
                            << x;
    QTest::newRow("exponent") << R"({"s":{"k":"number","v":"1e+21"})" + m << PageValue::number(1e21)
                              << x;
    QTest::newRow("nan") << R"({"s":{"k":"number","v":"NaN"})" + m
                         << PageValue::number(std::numeric_limits<double>::quiet_NaN()) << x;
    QTest::newRow("minus infinity")
        << R"({"s":{"k":"number","v":"-Infinity"})" + m
        << PageValue::number(-std::numeric_limits<double>::infinity()) << x;
    QTest::newRow("number that is no number")
        << R"({"s":{"k":"number","v":"abc"})" + m << PageValue::missing() << x;
    // A bare JSON number 3 is not what the script writes, so it becomes missing, as do an unknown
    // kind and an unparseable string.
    QTest::newRow("number as json number")
        << R"({"s":{"k":"number","v":3})" + m << PageValue::missing() << x;
    QTest::newRow("unknown kind") << R"({"s":{"k":"date","v":"x"})" + m << PageValue::missing()
                                  << x;
    QTest::newRow("empty null boolean")
        << R"({"s":{"k":"empty"},"m":{"k":"null"},"i":{"k":"boolean","v":true}})"
        << PageValue::empty() << PageValue::null();
    // Escapes in the text, including a surrogate pair, must come out as the characters of the
    // expected value.
    QTest::newRow("escaped text") << QStringLiteral(
                                         R"({"s":{"k":"other","v":"[object Window]"},)"
                                         R"("m":{"k":"text","v":"\u5ba2\"\\\n\ud83d\ude00"}})")
                                  << PageValue::other(QStringLiteral("[object Window]"))
                                  << PageValue::text(QStringLiteral("客\"\\\n😀"));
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
    QTest::newRow("no page") << QVariant();
    QTest::newRow("not text") << QVariant(3);
    QTest::newRow("broken json") << QVariant(QStringLiteral(R"({"s":{"k":"number")"));
    QTest::newRow("not an object") << QVariant(QStringLiteral("[1,2]"));
    // Text after the object makes the whole reply refused, rather than the leading object being
    // taken.
    QTest::newRow("trailing code") << QVariant(QStringLiteral("{};alert(1)"));
}

void tst_PageSnapshot::noAnswer()
{
    QFETCH(QVariant, result);
    const PageSnapshot snapshot = PageSnapshot::fromScriptResult(result);
    QVERIFY(!snapshot.answered);
    QVERIFY(snapshot.s.isMissing());
    QVERIFY(snapshot.m.isMissing());
    QVERIFY(snapshot.i.isMissing());
}

void tst_PageSnapshot::flags_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("expected");

    // These are the three flags flagsWith adds, in this order.
    const QByteArray all = "--disable-background-timer-throttling --disable-renderer-backgrounding"
                           " --disable-backgrounding-occluded-windows";
    QTest::newRow("none set") << QByteArray() << all;
    QTest::newRow("rig flags kept")
        << QByteArray("--no-sandbox --disable-gpu ") << "--no-sandbox --disable-gpu " + all;
    QTest::newRow("already there") << all << all;
    // A flag already present is not repeated, and the other two follow after a single space.
    QTest::newRow("one there")
        << QByteArray("--disable-renderer-backgrounding")
        << QByteArray("--disable-renderer-backgrounding --disable-background-timer-throttling"
                      " --disable-backgrounding-occluded-windows");
}

void tst_PageSnapshot::flags()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, expected);
    QCOMPARE(WebEngineSetup::flagsWith(existing), expected);
    // flagsWith never adds --no-sandbox: it may appear in the result only if it was already there.
    QVERIFY(!WebEngineSetup::flagsWith(existing).contains("--no-sandbox") ||
            existing.contains("--no-sandbox"));
}

QTEST_GUILESS_MAIN(tst_PageSnapshot)
#include "tst_pagesnapshot.moc"
