/*
 * Checks, row by row, how modQuorvane::loadSettings reads the awayMinutes key from a settings file
 * written into a fresh temporary folder beside the other keys that loading expects. Each row
 * appends one awayMinutes line, or nothing, to that file. It seeds the field with 77 so that a
 * stale value would show, then compares the loaded value and the returned list of warnings.
 */
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The awayMinutes key as the start reads it: optional, 0 turns the feature off, and a value
// that cannot be used is told like any other numeric key's.
class tst_AwayMinutesKey : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
};

void tst_AwayMinutesKey::load_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("told");
    // A missing, empty or blank-only key yields 10, so a value replaces the seeded 77 even when
    // the file gives none.
    QTest::newRow("missing") << QByteArray() << 10 << false;
    QTest::newRow("empty") << QByteArray("awayMinutes=\r\n") << 10 << false;
    QTest::newRow("blanks only") << QByteArray("awayMinutes=   \r\n") << 10 << false;
    QTest::newRow("0 is off") << QByteArray("awayMinutes=0\r\n") << 0 << false;
    QTest::newRow("15 with blanks") << QByteArray("awayMinutes= 15 \r\n") << 15 << false;
    QTest::newRow("a day") << QByteArray("awayMinutes=1440\r\n") << 1440 << false;
    // 1441 is one past the top of the accepted range. This row and those below all expect 0 plus
    // exactly one warning.
    QTest::newRow("past a day") << QByteArray("awayMinutes=1441\r\n") << 0 << true;
    QTest::newRow("negative") << QByteArray("awayMinutes=-1\r\n") << 0 << true;
    QTest::newRow("words") << QByteArray("awayMinutes=ten\r\n") << 0 << true;
    // 65546 wrapped to 16 bits would be 10, the same as the missing-key result. This row therefore
    // shows that the value is rejected rather than truncated.
    QTest::newRow("beyond 16 bits") << QByteArray("awayMinutes=65546\r\n") << 0 << true;
}

void tst_AwayMinutesKey::load()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    QFETCH(bool, told);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(modQuorvane::settingsPath(dir.path()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The fixed keys are present so that the only possible warning comes from the row's own
    // awayMinutes line, which, when present, ends the file.
    file.write("[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=0\r\nsystemID=1234\r\n"
               "username=abc\r\nintCheckCount=3\r\n" +
               line);
    file.close();
    cIniFile ini;
    AppSettings settings;
    // 77 is a value no row expects, so a row passes only if loading actually assigned the field.
    settings.awayMinutes = 77;
    const QStringList bad = modQuorvane::loadSettings(ini, settings, dir.path());
    QCOMPARE(int(settings.awayMinutes), expected);
    if (told) {
        // Exactly one warning, so the fixed keys above must all load without complaint.
        QCOMPARE(bad.size(), 1);
        // The warning names the key and the numbers it takes.
        QVERIFY(bad.constFirst().startsWith(QStringLiteral("awayMinutes")));
        QVERIFY(bad.constFirst().contains(QStringLiteral("0 到 1440")));
    } else {
        QCOMPARE(bad, QStringList());
    }
}

QTEST_GUILESS_MAIN(tst_AwayMinutesKey)
#include "tst_awayminuteskey.moc"
