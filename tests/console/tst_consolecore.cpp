/*
 * Guiless unit tests for the console's standalone pieces. They cover how the page address is built
 * from host, line id and user name, and how a page origin is matched against the configured host.
 * They also cover the sliding reload budget, the doubling load retry pause, and the offline
 * waiting page. Further tests cover the alert mark, the optional trayAlert settings key, and the
 * sign-out watch, which tells a session ended by the service from the operator's own sign-off. The
 * data-driven tests give a run of events as one character per step, with the expected results
 * after each step as same-length strings of 0 and 1.
 */
#include "console/AlertMark.h"
#include "console/ConsolePageAddress.h"
#include "console/LoadRetry.h"
#include "console/ReloadBudget.h"
#include "console/SignOutWatch.h"
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

class tst_ConsoleCore : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void serviceOrigin_data();
    void serviceOrigin();
    void reloadBudget();
    void loadRetryPauses();
    void waitingPage();
    void alertMark_data();
    void alertMark();
    void trayAlertKey_data();
    void trayAlertKey();
    void signOutPage_data();
    void signOutPage();
    void signOut_data();
    void signOut();
};

void tst_ConsoleCore::address_data()
{
    QTest::addColumn<qint16>("systemID");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("expected");

    // Every expected address starts with this. The id is written as signed decimal, and the name
    // is percent-encoded, so &, =, #, + and % in it cannot add or cut query fields.
    const QByteArray base = "http://localhost:17480/soft/?line=";
    QTest::newRow("plain") << qint16(1234) << "abc" << base + "1234&username=abc";
    QTest::newRow("blank") << qint16(1234) << "a b" << base + "1234&username=a%20b";
    QTest::newRow("ampersand and equals")
        << qint16(1234) << "a&line=9" << base + "1234&username=a%26line%3D9";
    QTest::newRow("hash") << qint16(1234) << "a#b" << base + "1234&username=a%23b";
    QTest::newRow("plus") << qint16(1234) << "a+b" << base + "1234&username=a%2Bb";
    // The typed name is literally "100%25"; its % is encoded once more, giving %2525, so the name
    // is never taken as already encoded.
    QTest::newRow("percent") << qint16(1234) << "100%25" << base + "1234&username=100%2525";
    // The name goes out as UTF-8 bytes, three per character here.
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
    // Two items, not three, shows that "a&line=9" stayed inside the username value.
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("line")), QString::number(systemID));
    // FullyDecoded is asked for so that percent sequences such as %25 come back as the characters
    // typed.
    QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), username);
}

void tst_ConsoleCore::serviceOrigin_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("service");

    const QString local = QStringLiteral("localhost:17480");
    // An origin matches when its host equals the configured one without regard to case, and its
    // port equals the configured port under http or https alike.
    QTest::newRow("http, port") << local << "http://localhost:17480" << true;
    QTest::newRow("https, same port") << local << "https://localhost:17480" << true;
    QTest::newRow("host in capitals") << local << "http://LOCALHOST:17480" << true;
    QTest::newRow("other port") << local << "http://localhost:17481" << false;
    // An origin without a port means port 80 for http, which is not 17480.
    QTest::newRow("no port is 80") << local << "http://localhost" << false;
    QTest::newRow("other host") << local << "http://127.0.0.2:17480" << false;
    // The whole host has to match, not just its start.
    QTest::newRow("longer name") << local << "http://localhost.evil:17480" << false;
    // Opaque and non-http origins never match, whatever the host setting.
    QTest::newRow("data page") << local << "null" << false;
    QTest::newRow("error page") << local << "chrome-error://chromewebdata" << false;
    QTest::newRow("file") << local << "file://" << false;
    QTest::newRow("empty") << local << "" << false;
    // Anything beyond scheme, host and port, such as a path or user info, makes the string no
    // origin at all.
    QTest::newRow("with a path is no origin") << local << "http://localhost:17480/x" << false;
    QTest::newRow("user info") << local << "http://a@localhost:17480" << false;
    const QString bare = QStringLiteral("chat.example.com");
    // With no port configured, each scheme's own default is expected: http on 80 matches, while
    // https on 80 is refused.
    QTest::newRow("bare host, http default") << bare << "http://chat.example.com" << true;
    QTest::newRow("bare host, https default") << bare << "https://chat.example.com" << true;
    QTest::newRow("bare host, explicit 80") << bare << "http://chat.example.com:80" << true;
    QTest::newRow("bare host, https on 80") << bare << "https://chat.example.com:80" << false;
    QTest::newRow("bare host, ws") << bare << "ws://chat.example.com" << false;
}

void tst_ConsoleCore::serviceOrigin()
{
    QFETCH(QString, host);
    QFETCH(QString, origin);
    QFETCH(bool, service);
    QCOMPARE(isServiceOrigin(origin, host), service);
}

void tst_ConsoleCore::reloadBudget()
{
    // At most 3 takes in any 60000 ms; take(now) returns how many ms the caller has to wait, and 0
    // means go now.
    ReloadBudget budget(3, 60000);
    QCOMPARE(budget.take(1000), 0);
    QCOMPARE(budget.take(2000), 0);
    QCOMPARE(budget.take(3000), 0);
    // A fourth within the minute waits until the first one has left the window.
    QCOMPARE(budget.take(4000), 57000);
    QCOMPARE(budget.take(60999), 1);
    QCOMPARE(budget.take(61000), 0);
    // At 61000 the window holds the takes at 2000, 3000 and 61000. The take at 2000 leaves at
    // 62000, hence 500. This adds up only if the refused takes at 4000 and 60999 were not counted.
    QCOMPARE(budget.take(61500), 500);
    // After a quiet minute the whole budget is back.
    QCOMPARE(budget.take(200000), 0);
    QCOMPARE(budget.take(200001), 0);
    QCOMPARE(budget.take(200002), 0);
    // Three takes one millisecond apart fill the budget again, so the fourth waits.
    QVERIFY(budget.take(200003) > 0);
}

void tst_ConsoleCore::loadRetryPauses()
{
    LoadRetry retry;
    QList<qint64> pauses;
    for (int i = 0; i < 9; ++i)
        pauses.append(retry.failed());
    // The pause doubles from 2000 ms and stops at 60000 after five doublings.
    QCOMPARE(pauses, (QList<qint64>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}));
    // A day of failures still waits a minute, not less and not forever.
    for (int i = 0; i < 2000; ++i)
        QCOMPARE(retry.failed(), 60000);
    // One success resets the pause, so the next failure starts over at 2000.
    retry.succeeded();
    QCOMPARE(retry.failed(), 2000);
    QCOMPARE(retry.failed(), 4000);
}

void tst_ConsoleCore::waitingPage()
{
    // 7500 ms is shown as 8 seconds, not cut down to 7, after the retry time as given.
    const QString page = LoadRetry::waitingPage(QStringLiteral("21:07:45"), 7500);
    QVERIFY(page.contains(QStringLiteral("暂时无法连接到客服服务")));
    QVERIFY(page.contains(QStringLiteral("21:07:45（8 秒后）")));
    // The page is the program's own: no script, nothing loaded from anywhere.
    QVERIFY(!page.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    QVERIFY(!page.contains(QStringLiteral("src="), Qt::CaseInsensitive));
    QVERIFY(!page.contains(QStringLiteral("href="), Qt::CaseInsensitive));
}

// Steps: "m" message alert on a hidden console, "M" on a shown one, "c" call alert, a digit
// the status stored, "v" the console shown. marks: the mark after each step.
void tst_ConsoleCore::alertMark_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("marks");
    QTest::newRow("message until shown") << "1mv"
                                         << "010";
    QTest::newRow("message on a shown console") << "1M"
                                                << "00";
    QTest::newRow("message again after shown") << "1mv1m"
                                               << "01001";
    // Only a stored status of 3 or 0 clears a call mark.
    QTest::newRow("call until connected") << "2cv3"
                                          << "0110";
    QTest::newRow("call until declined") << "2c0"
                                         << "010";
    // Showing the console does not clear a call mark, unlike a message mark.
    QTest::newRow("call shown, still ringing") << "2cvv"
                                               << "0111";
    // Status 1 stored during a call and a message alert on top keep the call mark, even when the
    // console is shown.
    QTest::newRow("message over a call") << "2c1mv"
                                         << "01111";
    QTest::newRow("call over a message, shown") << "1m2cv3"
                                                << "011110";
    // A status other than 0 or 3 leaves the call mark as it was.
    QTest::newRow("other status leaves the call") << "2c7"
                                                  << "011";
}

void tst_ConsoleCore::alertMark()
{
    QFETCH(QString, steps);
    QFETCH(QString, marks);
    // Guards the data rows: one expected mark for each step.
    QCOMPARE(marks.size(), steps.size());
    AlertMark mark;
    bool before = false;
    for (int i = 0; i < steps.size(); ++i) {
        const QChar step = steps.at(i);
        bool changed = false;
        if (step == QLatin1Char('m'))
            changed = mark.messageAlert(false);
        else if (step == QLatin1Char('M'))
            changed = mark.messageAlert(true);
        else if (step == QLatin1Char('c'))
            changed = mark.callAlert();
        else if (step == QLatin1Char('v'))
            changed = mark.consoleShown();
        else
            changed = mark.statusStored(qint16(step.digitValue()));
        const bool expected = marks.at(i) == QLatin1Char('1');
        QVERIFY2(mark.marked() == expected, qPrintable(QStringLiteral("step %1").arg(i)));
        // Every step returns whether the mark flipped, so it is checked against the mark expected
        // one step earlier.
        QCOMPARE(changed, expected != before);
        before = expected;
    }
}

void tst_ConsoleCore::trayAlertKey_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");
    // Only a value that is 0 after trimming turns the tray alert off; missing, empty, words and 2
    // all read as 1.
    QTest::newRow("missing") << QByteArray() << 1;
    QTest::newRow("1") << QByteArray("trayAlert=1\r\n") << 1;
    QTest::newRow("0") << QByteArray("trayAlert=0\r\n") << 0;
    QTest::newRow("0 with blanks") << QByteArray("trayAlert=  0 \r\n") << 0;
    QTest::newRow("empty") << QByteArray("trayAlert=\r\n") << 1;
    QTest::newRow("words") << QByteArray("trayAlert=off\r\n") << 1;
    QTest::newRow("2") << QByteArray("trayAlert=2\r\n") << 1;
}

void tst_ConsoleCore::trayAlertKey()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(modQuorvane::settingsPath(dir.path()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written byte for byte, so the read-back below catches any rewrite of the file by the loader.
    const QByteArray content = "[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=0\r\n"
                               "systemID=1234\r\nusername=abc\r\nintCheckCount=3\r\n" +
                               line;
    file.write(content);
    file.close();
    cIniFile ini;
    AppSettings settings;
    // The setting starts at the opposite of the expected value, so a loader that leaves it
    // untouched fails. For example, expected 1 starts from 0.
    settings.trayAlert = qint16(expected == 0 ? 1 : 0);
    // Optional: never among the keys the warning names.
    QCOMPARE(modQuorvane::loadSettings(ini, settings, dir.path()), QStringList());
    QCOMPARE(int(settings.trayAlert), expected);
    // Read, never written.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void tst_ConsoleCore::signOutPage_data()
{
    QTest::addColumn<QString>("locationName");
    QTest::addColumn<bool>("serviceDocument");
    QTest::addColumn<int>("page");
    using Page = SignOutWatch::Page;
    // A login title counts whatever the document read says; a console title counts only when the
    // document was read from the service.
    QTest::newRow("login page") << "登陆 - 客服台" << true << int(Page::Login);
    QTest::newRow("login title before its read") << "登陆" << false << int(Page::Login);
    QTest::newRow("console page") << "客服台 - 1001" << true << int(Page::Console);
    // 登陆 counts only at the start of the title.
    QTest::newRow("login further on in the title") << "客服台 登陆" << true << int(Page::Console);
    QTest::newRow("waiting page") << "无法连接 - Quorvane 珀薇兰 v1.01" << false
                                  << int(Page::Other);
    QTest::newRow("read given up") << "客服台 - 1001" << false << int(Page::Other);
}

void tst_ConsoleCore::signOutPage()
{
    QFETCH(QString, locationName);
    QFETCH(bool, serviceDocument);
    QFETCH(int, page);
    QCOMPARE(int(SignOutWatch::pageOf(locationName, serviceDocument)), page);
}

// Steps, one second apart: "c" the console page read, "l" the login page, "o" another page,
// "a" the operator chose 注销, "w" eleven seconds pass. After each step: whether the title
// was set to the login title, whether the console was raised, and the mark.
void tst_ConsoleCore::signOut_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("titles");
    QTest::addColumn<QString>("alerts");
    QTest::addColumn<QString>("marks");
    // The first login page seen is where the run begins, not a sign-out, so it sets no title and
    // raises nothing.
    QTest::newRow("first login page: the run begins there") << "ll"
                                                            << "00"
                                                            << "00"
                                                            << "00";
    QTest::newRow("first login page, then the console") << "lc"
                                                        << "00"
                                                        << "00"
                                                        << "00";
    // A login page after the console page sets the login title, raises the console and sets the
    // mark, all in one step.
    QTest::newRow("service ended the session") << "cl"
                                               << "01"
                                               << "01"
                                               << "01";
    QTest::newRow("after the first login") << "lcl"
                                           << "001"
                                           << "001"
                                           << "001";
    // Further login pages keep the mark but set no title and raise nothing again.
    QTest::newRow("a login page is one event") << "clll"
                                               << "0100"
                                               << "0100"
                                               << "0111";
    QTest::newRow("mark goes with the console page back") << "clc"
                                                          << "010"
                                                          << "010"
                                                          << "010";
    // Other pages, such as the waiting page, leave the mark; only the console page clears it.
    QTest::newRow("the waiting page keeps it") << "clooc"
                                               << "01000"
                                               << "01000"
                                               << "01110";
    QTest::newRow("waiting page, then the login page") << "col"
                                                       << "001"
                                                       << "001"
                                                       << "001";
    QTest::newRow("signed out again later") << "clcl"
                                            << "0101"
                                            << "0101"
                                            << "0101";
    // After the operator's own sign-off, the login page gets its title but no alert and no mark.
    QTest::newRow("the operator's sign-off: no alarm") << "cal"
                                                       << "001"
                                                       << "000"
                                                       << "000";
    QTest::newRow("sign-off on the login page") << "calc"
                                                << "0010"
                                                << "0000"
                                                << "0000";
    // The 'w' step puts eleven seconds between the sign-off and the login page, and then the login
    // page alarms as if no sign-off had been asked.
    QTest::newRow("sign-off long before") << "cawl"
                                          << "0001"
                                          << "0001"
                                          << "0001";
    // The sign-off covers only the login page that follows it; the next login page alarms.
    QTest::newRow("a sign-off counts once") << "calcl"
                                            << "00101"
                                            << "00001"
                                            << "00001";
    // A sign-off asked before the first login page does not carry over to a later one.
    QTest::newRow("sign-off asked before the console") << "alcl"
                                                       << "0001"
                                                       << "0001"
                                                       << "0001";
}

void tst_ConsoleCore::signOut()
{
    QFETCH(QString, steps);
    QFETCH(QString, titles);
    QFETCH(QString, alerts);
    QFETCH(QString, marks);
    SignOutWatch watch;
    // Steps advance the clock before use, so the first step happens at 6000.
    qint64 now = 5000;
    for (int i = 0; i < steps.size(); ++i) {
        const char step = steps.at(i).toLatin1();
        // Left default for 'a' and 'w' steps, so those must bring no title and no alert, and the
        // mark must not change.
        SignOutWatch::Outcome out;
        const bool markBefore = watch.signedOut();
        now += step == 'w' ? 11000 : 1000;
        if (step == 'a')
            watch.signOffAsked(now);
        else if (step == 'c')
            out = watch.pageSeen(SignOutWatch::Page::Console, now);
        else if (step == 'l')
            out = watch.pageSeen(SignOutWatch::Page::Login, now);
        else if (step == 'o')
            out = watch.pageSeen(SignOutWatch::Page::Other, now);
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(out.title.has_value() == (titles.at(i) == '1'), where);
        if (out.title)
            QCOMPARE(*out.title, QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01"));
        QVERIFY2(out.alert == (alerts.at(i) == '1'), where);
        QVERIFY2(watch.signedOut() == (marks.at(i) == '1'), where);
        QVERIFY2(out.markChanged == (watch.signedOut() != markBefore), where);
    }
}

QTEST_GUILESS_MAIN(tst_ConsoleCore)
#include "tst_consolecore.moc"
