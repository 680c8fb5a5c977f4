/*
 * Checks the two PageText filters used before page text is shown in the program's own places.
 * PageText::shown drops bidirectional controls, invisible format characters and other controls,
 * and it turns each kind of line break into one LF. PageText::oneLine further turns breaks into
 * spaces. Each slot is table-driven, pairing input text with the exact expected output.
 */
#include "page/PageText.h"

#include <QTest>

// Page text shown in the program's own places loses what would make it read otherwise.
class tst_PageText : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void oneLine_data();
    void oneLine();
};

void tst_PageText::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain text stays")
        << QStringLiteral("在线 - Online 1") << QStringLiteral("在线 - Online 1");
    QTest::newRow("empty") << QString() << QString();
    // A leading right-to-left override is removed, so the text that follows reads in its own
    // order.
    QTest::newRow("right-to-left override")
        << QStringLiteral("\u202E在线 - 正常") << QStringLiteral("在线 - 正常");
    // Each of the embedding, override and pop characters is removed, leaving the letters in order.
    QTest::newRow("every embedding, override and pop")
        << QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef") << QStringLiteral("abcdef");
    QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069")
                              << QStringLiteral("abc");
    QTest::newRow("marks") << QStringLiteral("\u200Ea\u200Fb\u061Cc") << QStringLiteral("abc");
    // Invisible format characters go: zero-width space, word joiner, byte-order mark and soft
    // hyphen.
    QTest::newRow("zero-width space, word joiner, byte-order mark, soft hyphen")
        << QStringLiteral("忙\u200B碌\u2060中\uFEFF了\u00AD") << QStringLiteral("忙碌中了");
    // The three annotation characters go, but the text between them stays.
    QTest::newRow("interlinear annotation hides its text's place")
        << QStringLiteral("\uFFF9a\uFFFAb\uFFFB") << QStringLiteral("ab");
    // These separators are removed, unlike the line breaks below, which become LF.
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("abc");
    // Tag characters lie outside the basic plane: a surrogate pair each.
    QTest::newRow("tag characters")
        << QStringLiteral("ok\U000E0041\U000E0042!") << QStringLiteral("ok!");
    // The zero-width joiner and non-joiner are kept, since an emoji sequence depends on them.
    QTest::newRow("joiners of an emoji stay")
        << QStringLiteral("\U0001F469\u200D\U0001F4BB \u200C")
        << QStringLiteral("\U0001F469\u200D\U0001F4BB \u200C");
    QTest::newRow("right-to-left letters stay")
        << QStringLiteral("שלום مرحبا") << QStringLiteral("שלום مرحبا");
    QTest::newRow("characters beyond the basic plane stay")
        << QStringLiteral("\U00020000\U0001F600") << QStringLiteral("\U00020000\U0001F600");
    // CRLF counts as one break. A lone CR, NEL, vertical tab and form feed each become LF.
    QTest::newRow("line breaks of every kind become one LF")
        << QStringLiteral("a\nb\r\nc\rd\u0085e\u000Bf\u000Cg") << QStringLiteral("a\nb\nc\nd\ne\nf\ng");
    QTest::newRow("two breaks stay two") << QStringLiteral("a\r\n\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("tab a space") << QStringLiteral("a\tb") << QStringLiteral("a b");
    // Remaining C0 and C1 controls and DEL are removed outright.
    QTest::newRow("other controls go")
        << QStringLiteral("a\u0000b\u0007c\u001Bd\u007Fe\u0090f\u009Bg") << QStringLiteral("abcdefg");
}

void tst_PageText::oneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each break becomes one space, and a trailing CRLF leaves one trailing space.
    QTest::newRow("breaks become spaces")
        << QStringLiteral("在线\n忙碌\u0085离开\r\n") << QStringLiteral("在线 忙碌 离开 ");
    QTest::newRow("plain") << QStringLiteral("在线") << QStringLiteral("在线");
}

void tst_PageText::oneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(PageText::oneLine(text), expected);
}

void tst_PageText::shown()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(PageText::shown(text), expected);
}

// APPLESS because the filters are plain string functions that need no application object.
QTEST_APPLESS_MAIN(tst_PageText)
#include "tst_pagetext.moc"
