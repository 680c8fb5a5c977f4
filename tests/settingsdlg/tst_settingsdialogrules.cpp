/*
 * Checks the pure rules behind the settings dialog: which system ids it accepts, which sound files
 * a count yields, how a stored list index is read back, and in what order the saved keys are
 * written. Each test slot reads its rows from the matching _data function, fetching columns by the
 * names and types they were added with.
 */
#include "settingsdlg/SettingsDialogRules.h"

#include <QTest>

class TestSettingsDialogRules : public QObject
{
    Q_OBJECT

private slots:
    // The accepted range is 1000 to 32767, and only plain ASCII digits count. Leading zeros judge
    // by value, not length.
    void systemId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("below the range") << QStringLiteral("999") << false;
        QTest::newRow("lowest") << QStringLiteral("1000") << true;
        QTest::newRow("highest") << QStringLiteral("32767") << true;
        QTest::newRow("beyond 16 bits") << QStringLiteral("32768") << false;
        // This is 2^32 + 1000, so a parse that wrapped at 32 bits would see 1000 and accept it.
        // The row demands a rejection instead.
        QTest::newRow("far beyond 16 bits") << QStringLiteral("4294968296") << false;
        QTest::newRow("zero") << QStringLiteral("0") << false;
        QTest::newRow("leading zeros") << QStringLiteral("0001234") << true;
        // Ten characters are still accepted, so the check limits the value and not the string's
        // length.
        QTest::newRow("zeros before the highest") << QStringLiteral("0000032767") << true;
        QTest::newRow("zeros before a small one") << QStringLiteral("0000000999") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("letters") << QStringLiteral("abcd") << false;
        QTest::newRow("digits and letters") << QStringLiteral("12a4") << false;
        QTest::newRow("minus") << QStringLiteral("-1234") << false;
        QTest::newRow("plus") << QStringLiteral("+1234") << false;
        // Unlike a sound count or a stored index, a system id is not trimmed. One blank on either
        // side rejects it.
        QTest::newRow("blank before") << QStringLiteral(" 1234") << false;
        QTest::newRow("blank after") << QStringLiteral("1234 ") << false;
        QTest::newRow("fraction") << QStringLiteral("1234.0") << false;
        QTest::newRow("exponent") << QStringLiteral("1e4") << false;
        QTest::newRow("hexadecimal") << QStringLiteral("0x4d2") << false;
        QTest::newRow("full-width digits") << QStringLiteral("１２３４") << false;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٣٤") << false;
    }

    void systemId()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(SettingsDialogRules::isSystemId(text), accepted);
    }

    // A count of N gives files numbered 1 to N in two folders. A zero or unparsable count gives
    // two empty lists, never a partial one.
    void soundEntries_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("three") << QStringLiteral("3")
                               << QStringList{"ring/1.wav", "ring/2.wav", "ring/3.wav"}
                               << QStringList{"mp3/1.mp3", "mp3/2.mp3", "mp3/3.mp3"};
        // Surrounding blanks and tabs are trimmed before parsing, so " 2\t" counts as 2.
        QTest::newRow("blanks around")
            << QStringLiteral(" 2\t") << QStringList{"ring/1.wav", "ring/2.wav"}
            << QStringList{"mp3/1.mp3", "mp3/2.mp3"};
        QTest::newRow("zero") << QStringLiteral("0") << QStringList() << QStringList();
        QTest::newRow("empty") << QString() << QStringList() << QStringList();
        QTest::newRow("letters") << QStringLiteral("three") << QStringList() << QStringList();
        QTest::newRow("fraction") << QStringLiteral("2.5") << QStringList() << QStringList();
        QTest::newRow("negative") << QStringLiteral("-3") << QStringList() << QStringList();
        QTest::newRow("beyond 16 bits")
            << QStringLiteral("2000000000") << QStringList() << QStringList();
    }

    void soundEntries()
    {
        QFETCH(QString, count);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, calls);
        QCOMPARE(SettingsDialogRules::messageSounds(count), messages);
        QCOMPARE(SettingsDialogRules::callSounds(count), calls);
    }

    // Names carry unpadded numbers, so entry 9 is ring/9.wav and entry 10 is ring/10.wav. The
    // highest accepted count, 32767, still builds a full list.
    void numbersHaveNoLeadingZeros()
    {
        const QStringList messages = SettingsDialogRules::messageSounds(QStringLiteral("12"));
        QCOMPARE(messages.size(), 12);
        QCOMPARE(messages.at(8), QStringLiteral("ring/9.wav"));
        QCOMPARE(messages.at(9), QStringLiteral("ring/10.wav"));
        QCOMPARE(messages.last(), QStringLiteral("ring/12.wav"));
        const QStringList calls = SettingsDialogRules::callSounds(QStringLiteral("32767"));
        QCOMPARE(calls.size(), 32767);
        QCOMPARE(calls.last(), QStringLiteral("mp3/32767.mp3"));
    }

    // The stored text becomes an index only when 0 <= index < count; otherwise the result is -1.
    void entryIndex_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("first") << QStringLiteral("0") << 3 << 0;
        QTest::newRow("last") << QStringLiteral("2") << 3 << 2;
        QTest::newRow("blanks around") << QStringLiteral(" 1 ") << 3 << 1;
        QTest::newRow("none") << QStringLiteral("-1") << 3 << -1;
        // With count 3, "3" is one past the last valid index (2), so it gives -1.
        QTest::newRow("one past the end") << QStringLiteral("3") << 3 << -1;
        QTest::newRow("below none") << QStringLiteral("-2") << 3 << -1;
        // A count of 0 leaves no valid index, so even "0" gives -1.
        QTest::newRow("empty list") << QStringLiteral("0") << 0 << -1;
        QTest::newRow("empty") << QString() << 3 << -1;
        QTest::newRow("letters") << QStringLiteral("two") << 3 << -1;
        QTest::newRow("fraction") << QStringLiteral("1.0") << 3 << -1;
        QTest::newRow("beyond 16 bits") << QStringLiteral("65537") << 3 << -1;
    }

    void entryIndex()
    {
        QFETCH(QString, stored);
        QFETCH(int, count);
        QFETCH(int, index);
        QCOMPARE(SettingsDialogRules::entryIndex(stored, count), index);
    }

    // Pairs must come back in exactly this order. The system id and username pass through
    // untouched, with the leading zero and the blanks kept. The ring indexes become text, and the
    // minutes lose their leading zero ("015" becomes "15").
    void savedKeysInWritingOrder()
    {
        const QList<QPair<QString, QString>> expected = {
            {QStringLiteral("systemID"), QStringLiteral("01234")},
            {QStringLiteral("username"), QStringLiteral(" 张三 ")},
            {QStringLiteral("msgRing"), QStringLiteral("-1")},
            {QStringLiteral("callRing"), QStringLiteral("2")},
            {QStringLiteral("awayMinutes"), QStringLiteral("15")}};
        QCOMPARE(SettingsDialogRules::savedKeys(QStringLiteral("01234"), QStringLiteral(" 张三 "),
                                                -1, 2, QStringLiteral("015")),
                 expected);
    }
};

// Builds a QCoreApplication, so the tests need no display. The moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingsDialogRules)
#include "tst_settingsdialogrules.moc"
