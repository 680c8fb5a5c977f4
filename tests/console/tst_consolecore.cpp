#include "console/ConsolePageAddress.h"
#include "console/ReloadBudget.h"

#include <QTest>
#include <QUrlQuery>

class tst_ConsoleCore : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void reloadBudget();
};

void tst_ConsoleCore::address_data()
{
    QTest::addColumn<qint16>("systemID");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray base = "http://localhost:17480/soft/?line=";
    QTest::newRow("plain") << qint16(1234) << "abc" << base + "1234&username=abc";
    QTest::newRow("blank") << qint16(1234) << "a b" << base + "1234&username=a%20b";
    QTest::newRow("ampersand and equals")
        << qint16(1234) << "a&line=9" << base + "1234&username=a%26line%3D9";
    QTest::newRow("hash") << qint16(1234) << "a#b" << base + "1234&username=a%23b";
    QTest::newRow("plus") << qint16(1234) << "a+b" << base + "1234&username=a%2Bb";
    QTest::newRow("percent") << qint16(1234) << "100%25" << base + "1234&username=100%2525";
    QTest::newRow("chinese") << qint16(1234) << QStringLiteral("客服一号")
                             << base + "1234&username=%E5%AE%A2%E6%9C%8D%E4%B8%80%E5%8F%B7";
    QTest::newRow("empty name") << qint16(7) << "" << base + "7&username=";
    QTest::newRow("negative id") << qint16(-5) << "abc" << base + "-5&username=abc";
    QTest::newRow("lowest id") << qint16(-32768) << "abc" << base + "-32768&username=abc";
    QTest::newRow("zero id") << qint16(0) << "abc" << base + "0&username=abc";
}

void tst_ConsoleCore::address()
{
    QFETCH(qint16, systemID);
    QFETCH(QString, username);
    QFETCH(QByteArray, expected);

    const QUrl url = consolePageAddress(QStringLiteral("localhost:17480"), systemID, username);
    QVERIFY(url.isValid());
    QCOMPARE(url.toEncoded(), expected);

    // What the service reads back: exactly two fields, the name as typed.
    const QUrlQuery query(url);
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("line")), QString::number(systemID));
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), username);
}

void tst_ConsoleCore::reloadBudget()
{
    ReloadBudget budget(3, 60000);
    QCOMPARE(budget.take(1000), 0);
    QCOMPARE(budget.take(2000), 0);
    QCOMPARE(budget.take(3000), 0);
    // A fourth within the minute waits until the first one has left the window.
    QCOMPARE(budget.take(4000), 57000);
    QCOMPARE(budget.take(60999), 1);
    QCOMPARE(budget.take(61000), 0);
    QCOMPARE(budget.take(61500), 500);
    // After a quiet minute the whole budget is back.
    QCOMPARE(budget.take(200000), 0);
    QCOMPARE(budget.take(200001), 0);
    QCOMPARE(budget.take(200002), 0);
    QVERIFY(budget.take(200003) > 0);
}

QTEST_GUILESS_MAIN(tst_ConsoleCore)
#include "tst_consolecore.moc"
