// The stand-in console service over HTTP: login and sessions, visitor events reaching the
// console state, the test control API, and bad input.

#include "HttpClient.h"
#include "ServiceProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These match the second row of defaultAccounts() byte for byte. The password's blank, '&' and '='
// make login forms depend on encoding.
const QString chineseName = QStringLiteral("客服小王");
const QString chinesePassword = QStringLiteral("密码 with spaces & =");

// Percent-encodes the user name so that non-ASCII text, '&' or '"' stays inside the one query
// item; for 1001 and "demo" the result is "/soft/?line=1001&username=demo". login() compares it
// with the Location header, so it must match the service's redirect exactly.
QString consolePath(int line, const QString &username)
{
    return QStringLiteral("/soft/?line=%1&username=%2")
        .arg(line)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(username)));
}

// Values are percent-encoded before they are added, so a password such as chinesePassword reaches
// the service whole instead of being split at its '&' or '='.
QUrlQuery loginForm(int line, const QString &username, const QString &password)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("line"), QString::number(line));
    form.addQueryItem(QStringLiteral("username"),
                      QString::fromLatin1(QUrl::toPercentEncoding(username)));
    form.addQueryItem(QStringLiteral("password"),
                      QString::fromLatin1(QUrl::toPercentEncoding(password)));
    return form;
}

// The part of a Set-Cookie header before the first ";" and the attributes after it.
QByteArray cookieValue(const QByteArray &setCookie, const QByteArray &name)
{
    // For "qv_session=abc; HttpOnly" and name "qv_session" this yields "abc". Another name, or a
    // header with no such pair first, yields an empty array, which callers check with isEmpty().
    const QByteArray first = setCookie.split(';').value(0).trimmed();
    return first.startsWith(name + '=') ? first.mid(name.size() + 1) : QByteArray();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a journal that was never made gives an empty
    // array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database, and the rollback journal a process stopped in the middle of changing it would
// have left: opening any database with that journal beside it, SQLite first writes the
// journal's pages into it.
struct Interrupted
{
    // Bytes of the database after the change was committed.
    QByteArray database;
    // Bytes of the journal, copied while the change was still open; empty if any SQL step failed.
    QByteArray journal;
};

// Works in a temporary folder that is removed on return, so only the two byte arrays survive. The
// journal holds the pages from before the UPDATE, so playing it back into the database would undo
// a committed change. That is why a planted copy "would change the database".
Interrupted interruptedChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.db"));
    sqlite3 *db = nullptr;
    Interrupted result;
    // True only on SQLITE_OK. The && chain below stops at the first failing statement, which
    // leaves the journal empty.
    const auto run = [&db](const char *sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    // A cache of a few pages spills the change into the file, and so the pages before it
    // into the journal, before the transaction ends.
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        run("PRAGMA journal_mode=DELETE") && run("CREATE TABLE t(x BLOB)") &&
        run("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100) "
            "INSERT INTO t SELECT randomblob(2000) FROM n") &&
        run("PRAGMA cache_size=5") && run("BEGIN") && run("UPDATE t SET x = randomblob(2000)")) {
        // Read before COMMIT, because in DELETE journal mode the commit removes the journal file.
        // About 100 rows of 2000 bytes do not fit in five cached pages.
        result.journal = contentsOf(path + QStringLiteral("-journal"));
        run("COMMIT");
    }
    // Called even when the open failed; sqlite3_close on a null handle does nothing.
    sqlite3_close(db);
    // Read after closing, so these are the committed bytes as they are on disk.
    result.database = contentsOf(path);
    return result;
}

} // namespace

// One shared service, m_service, serves every test function that does not start its own. init()
// clears it before each function, so sessions, messages and visitor numbers never carry over
// between functions.
class TestConsoleService : public QObject
{
    Q_OBJECT

private:
    // Posts to the service's login route; the reply's status and Set-Cookie header are what
    // callers check.
    HttpClient::Reply login(HttpClient &client, int line, const QString &username,
                            const QString &password)
    {
        return client.postForm(m_service.url(QStringLiteral("/soft/login")),
                               loginForm(line, username, password));
    }
    QJsonObject operatorState(HttpClient &client)
    {
        // Returns the console state of whatever session the given client presents, as parsed JSON.
        return client.get(m_service.url(QStringLiteral("/soft/api/state"))).json();
    }
    // Uses a client with no session of its own; the /test routes are called throughout without
    // logging in.
    QJsonArray callLog()
    {
        HttpClient control;
        return control.get(m_service.url(QStringLiteral("/test/log")))
            .json()
            .value(QStringLiteral("calls"))
            .toArray();
    }

    // Started in initTestCase with the default accounts and --test-control. Test functions that
    // need other options or a state file start a ServiceProcess of their own.
    ServiceProcess m_service;

private slots:
    void initTestCase();
    void init();

    void login_data();
    void login();
    void sessionTokensAreRandomAndPerLogin();
    void sessionOpensOnlyItsOwnAccount();
    void onlyTheLoginPageTitleBeginsWithLoginText();
    void signOffEndsTheSession();
    void sessionCountsAmongTossedCookies_data();
    void sessionCountsAmongTossedCookies();

    void visitorMessageReachesConsoleState();
    void visitorTextIsNeverMarkup();
    void visitorTextComesBackExactlyOrIsRefused_data();
    void visitorTextComesBackExactlyOrIsRefused();
    void callIsAnsweredAndEnded();
    void messageWhileRingingKeepsTheCall();
    void declinedCallIsMissedOnceNobodyRings();
    void replyReachesVisitor();
    void visitorMessagesAreRateLimited();

    void controlSetsOddValues_data();
    void controlSetsOddValues();
    void controlLogsPageFunctionsInOrder();
    void controlEndsSessions();
    void controlResetForgetsEverything();
    void controlOrdersGoToTheNextPollOnce();
    void controlOrdersRefused_data();
    void controlOrdersRefused();
    void controlIsAbsentWithoutFlag();
    void accessLogTimesEachRequestWithoutSecrets();

    void badRequests_data();
    void badRequests();
    void badAccountsFile_data();
    void badAccountsFile();
    void accountsMustBeARegularFile_data();
    void accountsMustBeARegularFile();
    void accountsFileOthersMayWriteIsRefused_data();
    void accountsFileOthersMayWriteIsRefused();
    void badStateFile_data();
    void badStateFile();
    void sessionsOutliveRestartButNotNewPasswords();
    void stateFileOfTheFormerLayoutOpens();
    void accountsFileMayStartWithByteOrderMark();
    void largeAccountsFileLoadsAtOnce();
    void portInUseIsReported();
    void hashedPasswordsWork();
    void stopsCleanlyOnSignals_data();
    void stopsCleanlyOnSignals();
};

void TestConsoleService::initTestCase()
{
    // A failed start shows the service's error output in the failure message.
    QVERIFY2(m_service.start(), qPrintable(m_service.standardError()));
}

// The reset needs the /test routes, which exist only because start()'s default options pass
// --test-control.
void TestConsoleService::init()
{
    HttpClient control;
    QCOMPARE(control.post(m_service.url(QStringLiteral("/test/reset")), "{}").status, 200);
}

// Each row is a system ID, user name and password, and whether the service should let them in.
// Refused rows differ from a good login in one thing only: a trailing blank, case, another
// account's password or another system.
void TestConsoleService::login_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("right") << 1001 << "demo"
                           << "demo-pass" << true;
    QTest::newRow("chinese name, password with blanks and &")
        << 1001 << chineseName << chinesePassword << true;
    QTest::newRow("wrong password") << 1001 << "demo"
                                    << "demo-pas" << false;
    QTest::newRow("password with extra character") << 1001 << "demo"
                                                   << "demo-pass " << false;
    QTest::newRow("empty password") << 1001 << "demo"
                                    << "" << false;
    QTest::newRow("another account's password") << 1001 << "demo"
                                                << "other-pass" << false;
    QTest::newRow("right password, other system") << 1002 << "demo"
                                                  << "demo-pass" << false;
    QTest::newRow("unknown user") << 1001 << "nobody"
                                  << "demo-pass" << false;
    QTest::newRow("user name differs in case") << 1001 << "Demo"
                                               << "demo-pass" << false;
}

// Before login the console address shows the login page. After a refusal it still does, with no
// cookie set. After success the service answers with a redirect to the same console address, and
// the console then opens with default state.
void TestConsoleService::login()
{
    QFETCH(int, line);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    HttpClient browser;
    const HttpClient::Reply first = browser.get(m_service.url(consolePath(line, username)));
    QCOMPARE(first.status, 200);
    // The login page is recognised throughout by its title prefix.
    QVERIFY(first.title().startsWith(QStringLiteral("登陆")));

    const HttpClient::Reply reply = login(browser, line, username, password);
    const QByteArray setCookie = reply.header("Set-Cookie");
    if (!accepted) {
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.title().startsWith(QStringLiteral("登陆")));
        QVERIFY(reply.text().contains(QStringLiteral("系统ID、用户名或密码不正确")));
        QVERIFY(setCookie.isEmpty());
        QVERIFY(browser.get(m_service.url(consolePath(line, username)))
                    .title()
                    .startsWith(QStringLiteral("登陆")));
        return;
    }
    // A redirect rather than a page, and back to exactly the address the browser came from.
    QCOMPARE(reply.status, 303);
    QCOMPARE(QString::fromUtf8(reply.header("Location")), consolePath(line, username));
    QVERIFY(setCookie.contains("; HttpOnly"));
    QVERIFY(setCookie.contains("; SameSite=Strict"));
    const HttpClient::Reply console = browser.get(m_service.url(consolePath(line, username)));
    QCOMPARE(console.status, 200);
    QCOMPARE(console.title(), QStringLiteral("对话 - 珀薇兰客服台"));
    const QJsonObject state = operatorState(browser);
    // The defaults after login: s is 0, m is empty and i holds the starting status text.
    QCOMPARE(state.value(QStringLiteral("vars")).toObject(),
             (QJsonObject{{"s", 0}, {"m", ""}, {"i", QStringLiteral("在线")}}));
}

// Five separate clients each log in once. Every token must have the shape checked below, and the
// set has size 5 only if no token repeats.
void TestConsoleService::sessionTokensAreRandomAndPerLogin()
{
    QSet<QByteArray> tokens;
    for (int n = 0; n < 5; ++n) {
        HttpClient browser;
        const HttpClient::Reply reply =
            login(browser, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass"));
        QCOMPARE(reply.status, 303);
        const QByteArray token = cookieValue(reply.header("Set-Cookie"), "qv_session");
        // 256 bits, written in hex.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                     .match(QString::fromLatin1(token))
                     .hasMatch(),
                 token.constData());
        tokens.insert(token);
    }
    QCOMPARE(tokens.size(), 5);
}

// A session belongs to one account: demo's cookie opens demo's console but gets the login page for
// the other operator of the same system.
void TestConsoleService::sessionOpensOnlyItsOwnAccount()
{
    HttpClient browser;
    QCOMPARE(login(browser, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(browser.get(m_service.url(consolePath(1001, QStringLiteral("demo")))).title(),
             QStringLiteral("对话 - 珀薇兰客服台"));
    QVERIFY(browser.get(m_service.url(consolePath(1001, chineseName)))
                .title()
                .startsWith(QStringLiteral("登陆")));

    // A made-up token is no session.
    HttpClient stranger;
    // Sixty-four 'a's have the shape of a real token, so only the server's lookup can turn it
    // away.
    const QList<QPair<QByteArray, QByteArray>> forged{
        {"Cookie", "qv_session=" + QByteArray(64, 'a')}};
    QCOMPARE(stranger.get(m_service.url(QStringLiteral("/soft/api/state")), forged).status, 401);
    QVERIFY(stranger.get(m_service.url(consolePath(1001, QStringLiteral("demo"))), forged)
                .title()
                .startsWith(QStringLiteral("登陆")));
}

// Every address here either opens a page or reports an error, but none may look like the login
// page. The list includes an unknown system, a missing user name and a non-numeric system ID.
void TestConsoleService::onlyTheLoginPageTitleBeginsWithLoginText()
{
    HttpClient browser;
    QCOMPARE(login(browser, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    const QStringList notLogin{
        consolePath(1001, QStringLiteral("demo")), QStringLiteral("/visitor?line=1001"),
        QStringLiteral("/visitor?line=4321"),      consolePath(4321, QStringLiteral("demo")),
        QStringLiteral("/soft/?line=1001"),        QStringLiteral("/soft/?line=x&username=demo")};
    for (const QString &path : notLogin) {
        const HttpClient::Reply reply = browser.get(m_service.url(path));
        QVERIFY2(!reply.title().isEmpty(), qPrintable(path));
        QVERIFY2(!reply.title().startsWith(QStringLiteral("登陆")), qPrintable(path));
    }
    // System 4321 is in no accounts row, so the console answers 404 and names the ID in its text.
    const HttpClient::Reply unknown = browser.get(m_service.url(consolePath(4321, "demo")));
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.text().contains(QStringLiteral("没有系统ID为 4321 的客服系统")));
}

// Signing off answers 200 with a cookie that expires at once. The old token is then replayed from
// a fresh client, and exactly one page-function call is logged for the account that signed off.
void TestConsoleService::signOffEndsTheSession()
{
    HttpClient browser;
    const QByteArray token = cookieValue(
        login(browser, 1001, chineseName, chinesePassword).header("Set-Cookie"), "qv_session");
    QVERIFY(!token.isEmpty());
    const HttpClient::Reply reply =
        browser.post(m_service.url(QStringLiteral("/soft/api/signoff")), "{}");
    QCOMPARE(reply.status, 200);
    // Max-Age=0 tells the browser to drop the cookie immediately.
    QVERIFY(reply.header("Set-Cookie").contains("Max-Age=0"));

    // The old token is dead on the server too, not just forgotten by the browser.
    HttpClient replay;
    const QList<QPair<QByteArray, QByteArray>> old{{"Cookie", "qv_session=" + token}};
    QCOMPARE(replay.get(m_service.url(QStringLiteral("/soft/api/state")), old).status, 401);
    QVERIFY(replay.get(m_service.url(consolePath(1001, chineseName)), old)
                .title()
                .startsWith(QStringLiteral("登陆")));
    const QJsonArray log = callLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(
        log[0].toObject(),
        (QJsonObject{{"function", "changeQuorvane"}, {"line", 1001}, {"username", chineseName}}));
}

void TestConsoleService::sessionCountsAmongTossedCookies_data()
{
    // %1 is the real session. A page on another port of the same host name can set cookies
    // of the same name with a narrower path; the browser sends those first.
    QTest::addColumn<QString>("cookies");
    // %1 is replaced by the real token in the test function. Here a well-shaped but unknown token
    // comes first.
    QTest::newRow("a forged one first")
        << "qv_session=" + QString(64, QLatin1Char('a')) + "; qv_session=%1";
    // An empty value with the right name comes first.
    QTest::newRow("an empty one first") << QStringLiteral("qv_session=; qv_session=%1");
    QTest::newRow("the real one first")
        << "qv_session=%1; qv_session=" + QString(64, QLatin1Char('b'));
    // Unrelated cookies surround the real one, and an invalid "x" session comes before it.
    QTest::newRow("among other cookies")
        << QStringLiteral("theme=dark; qv_session=x; lang=zh; qv_session=%1; qv_visitor=y");
}

// Whatever order the cookies arrive in, the valid session must be found. Sign-off must then end
// that session and not one of the others, which the original browser's 401 shows.
void TestConsoleService::sessionCountsAmongTossedCookies()
{
    QFETCH(QString, cookies);

    HttpClient browser;
    const QByteArray token =
        cookieValue(login(browser, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass"))
                        .header("Set-Cookie"),
                    "qv_session");
    QVERIFY(!token.isEmpty());
    // For the row "an empty one first" this sends "qv_session=; qv_session=" followed by the
    // 64-character token.
    const QList<QPair<QByteArray, QByteArray>> sent{
        {"Cookie", cookies.arg(QString::fromLatin1(token)).toLatin1()}};

    HttpClient tossed;
    QCOMPARE(tossed.get(m_service.url(QStringLiteral("/soft/api/state")), sent).status, 200);
    QCOMPARE(tossed.get(m_service.url(consolePath(1001, QStringLiteral("demo"))), sent).title(),
             QStringLiteral("对话 - 珀薇兰客服台"));
    // Signing off ends the session that was used, the real one.
    QCOMPARE(tossed
                 .post(m_service.url(QStringLiteral("/soft/api/signoff")), "{}", "application/json",
                       sent)
                 .status,
             200);
    QCOMPARE(browser.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 401);
}

// Three operators on two systems. One visitor, the first on system 1001 and so numbered 1, sends a
// message. Both operators of 1001 see it, with s 1 and m set to its text; the operator of 1002
// does not.
void TestConsoleService::visitorMessageReachesConsoleState()
{
    HttpClient demo;
    HttpClient wang;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    HttpClient other;
    QCOMPARE(login(other, 1002, QStringLiteral("other"), QStringLiteral("other-pass")).status, 303);

    HttpClient visitor;
    // The visitor page is fetched first; the visitor's number and session come from this visit.
    const HttpClient::Reply page = visitor.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    QCOMPARE(page.status, 200);
    QVERIFY(page.text().contains(QStringLiteral("您是访客 1")));
    const QString text = QStringLiteral("你好，请问营业时间？");
    const HttpClient::Reply sent = visitor.postJson(
        m_service.url(QStringLiteral("/visitor/api/message?line=1001")), {{"text", text}});
    QCOMPARE(sent.status, 200);

    // Every operator of the system is alerted; the other system is not.
    for (HttpClient *client : {&demo, &wang}) {
        const QJsonObject state = operatorState(*client);
        QCOMPARE(state.value("vars").toObject().value("s"), QJsonValue(1));
        QCOMPARE(state.value("vars").toObject().value("m"), QJsonValue(text));
        const QJsonArray messages = state.value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].toObject().value("kind"), QJsonValue("visitor"));
        QCOMPARE(messages[0].toObject().value("visitor"), QJsonValue(1));
    }
    QCOMPARE(operatorState(other).value("vars").toObject().value("s"), QJsonValue(0));

    // A second message replaces the text; the page learns only what is newer than it has.
    const QString second = QStringLiteral("还在吗");
    visitor.postJson(m_service.url(QStringLiteral("/visitor/api/message?line=1001")),
                     {{"text", second}});
    // since=1 asks only for what follows the first message. The reply then holds one message, the
    // second, and lastSeq 2, the sequence number of the newest.
    const QJsonObject later =
        demo.get(m_service.url(QStringLiteral("/soft/api/state?since=1"))).json();
    QCOMPARE(later.value("vars").toObject().value("m"), QJsonValue(second));
    QCOMPARE(later.value("messages").toArray().size(), 1);
    QCOMPARE(later.value("lastSeq"), QJsonValue(2));
}

// Visitor text containing script and image tags is embedded in the console page. The page may not
// close its script early, and the state API still returns the text unchanged. The login page
// escapes a hostile user name from the address the same way.
void TestConsoleService::visitorTextIsNeverMarkup()
{
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    HttpClient visitor;
    visitor.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    const QString text = QStringLiteral("</script><script>alert(1)</script><img src=x>");
    QCOMPARE(visitor
                 .postJson(m_service.url(QStringLiteral("/visitor/api/message?line=1001")),
                           {{"text", text}})
                 .status,
             200);
    // The console page carries the text inside its initial state; it must not end the
    // script element there.
    const QString page = demo.get(m_service.url(consolePath(1001, "demo"))).text();
    // The visitor's text alone holds two "</script>". The total must stay at two, so those inside
    // the state must be written in another form.
    QCOMPARE(page.count(QStringLiteral("</script>")), 2);
    QVERIFY(!page.contains(QStringLiteral("<img src=x>")));
    QCOMPARE(operatorState(demo).value("vars").toObject().value("m"), QJsonValue(text));

    // Names from the address are escaped on the login page too.
    const QString evil = QStringLiteral("\"><b>x</b>");
    const QString login = demo.get(m_service.url(consolePath(1001, evil))).text();
    QVERIFY(!login.contains(evil));
    // The quote and angle brackets must appear as HTML entities.
    QVERIFY(login.contains(QStringLiteral("&quot;&gt;&lt;b&gt;x&lt;/b&gt;")));
}

// Texts a visitor might send, each either taken and kept exactly, across a restart too, or refused
// with a message containing the given words.
void TestConsoleService::visitorTextComesBackExactlyOrIsRefused_data()
{
    QTest::addColumn<QString>("text");
    // Empty: taken, and the same after a restart.
    QTest::addColumn<QString>("refusal");

    // Builds a string of times copies of one code point. A character outside the BMP takes two
    // UTF-16 units, so 500 of them are 1000 units yet only 500 characters.
    const auto repeated = [](char32_t c, int times) {
        return QString::fromUcs4(std::u32string(size_t(times), c).data(), times);
    };
    const QString empty = QStringLiteral("消息不能为空");
    QTest::newRow("a byte-order mark in front") << QStringLiteral("\uFEFF你好") << QString();
    QTest::newRow("a joined emoji")
        << QStringLiteral("\U0001F469\u200D\U0001F4BB 在吗") << QString();
    // Characters, not UTF-16 units, are counted.
    QTest::newRow("500 characters outside the BMP") << repeated(0x1F600, 500) << QString();
    // One more than the 500-character limit is refused, though it is the same kind of text.
    QTest::newRow("501 characters outside the BMP")
        << repeated(0x1F600, 501) << QStringLiteral("消息过长（最多 500 个字）");
    // Half a character, which JSON can write and UTF-8 cannot hold.
    QTest::newRow("a lone high surrogate")
        << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") << QStringLiteral("不成对");
    QTest::newRow("a lone low surrogate") << QString(QChar(0xDC00)) << QStringLiteral("不成对");
    // Nothing to see: they would alert the operators for nothing.
    QTest::newRow("a byte-order mark only") << QStringLiteral("\uFEFF") << empty;
    QTest::newRow("zero-width spaces") << QStringLiteral("\u200B\u200B") << empty;
    QTest::newRow("format characters and blanks")
        << QStringLiteral("\u200D\u2060\u00AD\u202E \u3000\t\n") << empty;
    QTest::newRow("fillers") << QStringLiteral("\u3164\u115F\uFFA0\u2800\uFE0F") << empty;
}

// Runs its own service with a state file so the text can be checked after a restart. A refused
// text leaves no trace in the conversation or in either operator's m. A taken text must read back
// exactly, both before and after the service is stopped and started again.
void TestConsoleService::visitorTextComesBackExactlyOrIsRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QStringList options{QStringLiteral("--test-control"), QStringLiteral("--state"),
                              dir.filePath(QStringLiteral("state.db"))};
    ServiceProcess service;
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options),
             qPrintable(service.standardError()));
    HttpClient visitor;
    QCOMPARE(visitor.get(service.url(QStringLiteral("/visitor?line=1001"))).status, 200);
    const HttpClient::Reply sent = visitor.postJson(
        service.url(QStringLiteral("/visitor/api/message?line=1001")), {{"text", text}});
    HttpClient control;
    // What every operator of the system has in front.
    const auto alerts = [&] {
        QJsonArray texts;
        for (const QJsonValue &account :
             control.get(service.url(QStringLiteral("/test/state?line=1001")))
                 .json()
                 .value("accounts")
                 .toArray())
            texts.append(account["vars"]["m"]);
        return texts;
    };
    const auto conversation = [&] {
        return visitor.get(service.url(QStringLiteral("/visitor/api/state?line=1001")))
            .json()
            .value("messages")
            .toArray();
    };
    if (!refusal.isEmpty()) {
        QCOMPARE(sent.status, 400);
        QVERIFY2(sent.text().contains(refusal), qPrintable(sent.text()));
        QVERIFY(conversation().isEmpty());
        // System 1001 has two accounts, and both must still have an empty m.
        QCOMPARE(alerts(), (QJsonArray{QString(), QString()}));
        return;
    }
    QCOMPARE(sent.status, 200);
    QCOMPARE(conversation().first()["text"].toString(), text);
    // One operator's state changes after it, and so holds the text as their own.
    QCOMPARE(control
                 .postJson(service.url(QStringLiteral("/test/state")),
                           {{"line", 1001}, {"username", "demo"}, {"i", "忙碌"}})
                 .status,
             200);

    // The service is stopped by signal, and exit code 0 shows that it shut down normally.
    QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
    QCOMPARE(service.waitForExit(), 0);
    // Restarts on the previous port with the same state file, so the clients' addresses stay
    // valid.
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options,
                           QStringLiteral("127.0.0.1:%1").arg(service.port())),
             qPrintable(service.standardError()));
    QCOMPARE(conversation().first()["text"].toString(), text);
    // Both operators again hold the text after the restart, demo as well after the state change
    // that followed the message.
    QCOMPARE(alerts(), (QJsonArray{text, text}));
}

// A call goes from ringing to connected to ended. While it rings, both operators see s 2 and a
// message naming the visitor. Answering gives the answerer s 3, returns the colleague to 0 and
// reports "connected" to the visitor; clearing ends the call.
void TestConsoleService::callIsAnsweredAndEnded()
{
    HttpClient demo;
    HttpClient wang;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    HttpClient visitor;
    visitor.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    const QUrl call = m_service.url(QStringLiteral("/visitor/api/call?line=1001"));
    const QUrl visitorState = m_service.url(QStringLiteral("/visitor/api/state?line=1001"));

    // Answering with nothing ringing is refused.
    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/answer")), "{}").status, 409);

    QCOMPARE(visitor.post(call, "{}").status, 200);
    for (HttpClient *client : {&demo, &wang}) {
        const QJsonObject vars = operatorState(*client).value("vars").toObject();
        QCOMPARE(vars.value("s"), QJsonValue(2));
        QCOMPARE(vars.value("m"), QJsonValue(QStringLiteral("访客 1 正在呼叫您")));
    }
    QCOMPARE(visitor.get(visitorState).json().value("call"), QJsonValue("ringing"));
    // A second call while one is ringing is refused with 409, like an answer with nothing ringing.
    QCOMPARE(visitor.post(call, "{}").status, 409);

    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/answer")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("s"), QJsonValue(3));
    // The page names the visitor of the connected call from this.
    QCOMPARE(operatorState(demo).value("call"), QJsonValue(1));
    // The colleague stops ringing once somebody answered.
    QCOMPARE(operatorState(wang).value("vars").toObject().value("s"), QJsonValue(0));
    QCOMPARE(operatorState(wang).value("call"), QJsonValue(0));
    QCOMPARE(visitor.get(visitorState).json().value("call"), QJsonValue("connected"));

    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/clear")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("s"), QJsonValue(0));
    QCOMPARE(operatorState(demo).value("call"), QJsonValue(0));
    QCOMPARE(visitor.get(visitorState).json().value("call"), QJsonValue("ended"));
    // After a call has ended, the visitor may call again.
    QCOMPARE(visitor.post(call, "{}").status, 200);
}

// Found by the chaos bench: a message that came while a call rang took the call off the
// console page (s 1, no answer button) and the answer was refused, so nobody could take it.
void TestConsoleService::messageWhileRingingKeepsTheCall()
{
    // Visitor 1 is made through the control routes, with no visitor client, calling and then
    // sending a message while the call rings.
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    HttpClient control;
    const QUrl message = m_service.url(QStringLiteral("/test/visitor/message"));
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/visitor/call")), {{"line", 1001}})
                 .status,
             200);
    QCOMPARE(control.postJson(message, {{"line", 1001}, {"text", "还在吗"}}).status, 200);
    QJsonObject state = operatorState(demo);
    QCOMPARE(state.value("vars").toObject().value("s"), QJsonValue(2));
    QCOMPARE(state.value("vars").toObject().value("m"),
             QJsonValue(QStringLiteral("访客 1 正在呼叫您")));
    // The message is in the conversation all the same.
    QCOMPARE(state.value("messages").toArray().last().toObject().value("text"),
             QJsonValue(QStringLiteral("还在吗")));

    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/answer")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("s"), QJsonValue(3));
    // Once the call is connected, messages alert again.
    QCOMPARE(control.postJson(message, {{"line", 1001}, {"text", "谢谢"}}).status, 200);
    state = operatorState(demo);
    QCOMPARE(state.value("vars").toObject().value("s"), QJsonValue(1));
    QCOMPARE(state.value("vars").toObject().value("m"), QJsonValue(QStringLiteral("谢谢")));
}

// A call is missed only when nobody rings any more. demo's clear returns demo to s 0, but wang
// still rings and the visitor still sees "ringing". Only wang's clear turns it into "missed",
// after which the visitor may call again.
void TestConsoleService::declinedCallIsMissedOnceNobodyRings()
{
    HttpClient demo;
    HttpClient wang;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    HttpClient visitor;
    visitor.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    const QUrl call = m_service.url(QStringLiteral("/visitor/api/call?line=1001"));
    const QUrl visitorState = m_service.url(QStringLiteral("/visitor/api/state?line=1001"));
    QCOMPARE(visitor.post(call, "{}").status, 200);

    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/clear")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("s"), QJsonValue(0));
    QCOMPARE(operatorState(wang).value("vars").toObject().value("s"), QJsonValue(2));
    QCOMPARE(visitor.get(visitorState).json().value("call"), QJsonValue("ringing"));

    QCOMPARE(wang.post(m_service.url(QStringLiteral("/soft/api/clear")), "{}").status, 200);
    QCOMPARE(visitor.get(visitorState).json().value("call"), QJsonValue("missed"));
    QCOMPARE(visitor.post(call, "{}").status, 200);
}

// Two visitors are numbered 1 and 2 in the order they open the page. A reply to visitor 1 reaches
// only that visitor, after their own message, with its markup kept as text and the operator's name
// attached.
void TestConsoleService::replyReachesVisitor()
{
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    HttpClient first;
    HttpClient second;
    first.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    second.get(m_service.url(QStringLiteral("/visitor?line=1001")));
    first.postJson(m_service.url(QStringLiteral("/visitor/api/message?line=1001")),
                   {{"text", "问题"}});

    const QString answer = QStringLiteral("您好，<b>这里</b>是客服");
    QCOMPARE(demo.postJson(m_service.url(QStringLiteral("/soft/api/reply")),
                           {{"visitor", 1}, {"text", answer}})
                 .status,
             200);
    const QJsonArray toFirst =
        first.get(m_service.url(QStringLiteral("/visitor/api/state?line=1001")))
            .json()
            .value("messages")
            .toArray();
    QCOMPARE(toFirst.size(), 2);
    QCOMPARE(toFirst[1].toObject().value("kind"), QJsonValue("operator"));
    QCOMPARE(toFirst[1].toObject().value("text"), QJsonValue(answer));
    QCOMPARE(toFirst[1].toObject().value("operator"), QJsonValue("demo"));
    // Each visitor sees only their own conversation.
    QCOMPARE(second.get(m_service.url(QStringLiteral("/visitor/api/state?line=1001")))
                 .json()
                 .value("messages")
                 .toArray()
                 .size(),
             0);
    // No visitor 9 exists on this system, so the reply is refused with 404.
    QCOMPARE(demo.postJson(m_service.url(QStringLiteral("/soft/api/reply")),
                           {{"visitor", 9}, {"text", "x"}})
                 .status,
             404);
}

// One visitor may send five messages at once. The sixth is refused with 429 and a retry time of
// one second, while another visitor goes on unaffected. After just over a second, one more message
// from the first visitor is taken.
void TestConsoleService::visitorMessagesAreRateLimited()
{
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    HttpClient noisy;
    HttpClient other;
    QCOMPARE(noisy.get(m_service.url(QStringLiteral("/visitor?line=1001"))).status, 200);
    QCOMPARE(other.get(m_service.url(QStringLiteral("/visitor?line=1001"))).status, 200);
    const QUrl message = m_service.url(QStringLiteral("/visitor/api/message?line=1001"));
    const auto send = [&](HttpClient &visitor, const QString &text) {
        return visitor.postJson(message, {{"text", text}});
    };

    // Five at once...
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(send(noisy, QStringLiteral("第 %1 条").arg(n)).status, 200);
    // ...then no more for now, told in plain words, while other visitors go on as before.
    const HttpClient::Reply refused = send(noisy, QStringLiteral("第 6 条"));
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.header("Retry-After"), QByteArray("1"));
    QCOMPARE(refused.text().trimmed(), QStringLiteral("消息发送过于频繁，请稍等片刻再发送。"));
    QCOMPARE(send(other, QStringLiteral("你好")).status, 200);

    // The refused sixth message never reached the operators: the list holds the five accepted ones
    // and the other visitor's, in arrival order.
    QStringList texts;
    for (const QJsonValue &entry : operatorState(demo).value("messages").toArray())
        texts.append(entry[QStringLiteral("text")].toString());
    QCOMPARE(texts, (QStringList{"第 1 条", "第 2 条", "第 3 条", "第 4 条", "第 5 条", "你好"}));

    // One a second after that.
    QTest::qWait(1100);
    QCOMPARE(send(noisy, QStringLiteral("第 7 条")).status, 200);
}

// Values the control route must store as given, with no check of type or range. In expected, the
// vars, undefined and undeclared members are compared with demo's state one key at a time.
void TestConsoleService::controlSetsOddValues_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // Expected: the page state's vars, undefined and undeclared, for the demo account.
    QTest::newRow("s numeric text") << QByteArray(R"({"s":"1"})")
                                    << QByteArray(R"({"vars":{"s":"1","m":"","i":"在线"},)"
                                                  R"("undefined":[],"undeclared":[]})");
    QTest::newRow("s fraction") << QByteArray(R"({"s":2.5})")
                                << QByteArray(R"({"vars":{"s":2.5,"m":"","i":"在线"},)"
                                              R"("undefined":[],"undeclared":[]})");
    QTest::newRow("s out of range") << QByteArray(R"({"s":7,"m":"七"})")
                                    << QByteArray(R"({"vars":{"s":7,"m":"七","i":"在线"},)"
                                                  R"("undefined":[],"undeclared":[]})");
    QTest::newRow("s null") << QByteArray(R"({"s":null})")
                            << QByteArray(R"({"vars":{"s":null,"m":"","i":"在线"},)"
                                          R"("undefined":[],"undeclared":[]})");
    // An undeclared variable disappears from vars and is listed under undeclared.
    QTest::newRow("s undeclared") << QByteArray(R"({"undeclared":["s"]})")
                                  << QByteArray(R"({"vars":{"m":"","i":"在线"},)"
                                                R"("undefined":[],"undeclared":["s"]})");
    QTest::newRow("s and m undeclared")
        << QByteArray(R"({"undeclared":["s","m"]})")
        << QByteArray(R"({"vars":{"i":"在线"},"undefined":[],"undeclared":["s","m"]})");
    // Declared without value: absent from vars but listed under undefined.
    QTest::newRow("s declared without value")
        << QByteArray(R"({"undefined":["s"]})")
        << QByteArray(R"({"vars":{"m":"","i":"在线"},"undefined":["s"],"undeclared":[]})");
    QTest::newRow("m null, i null") << QByteArray(R"({"m":null,"i":null})")
                                    << QByteArray(R"({"vars":{"s":0,"m":null,"i":null},)"
                                                  R"("undefined":[],"undeclared":[]})");
    QTest::newRow("boolean s") << QByteArray(R"({"s":true})")
                               << QByteArray(R"({"vars":{"s":true,"m":"","i":"在线"},)"
                                             R"("undefined":[],"undeclared":[]})");
}

// Merges line and username into each row's request so that it targets demo only. The reply counts
// one account changed, and demo's state then holds exactly the expected members. wang, second in
// the accounts file and so second in the list, keeps s 0.
void TestConsoleService::controlSetsOddValues()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);

    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QJsonObject body = QJsonDocument::fromJson(request).object();
    body.insert(QStringLiteral("line"), 1001);
    body.insert(QStringLiteral("username"), QStringLiteral("demo"));
    HttpClient control;
    const HttpClient::Reply set =
        control.postJson(m_service.url(QStringLiteral("/test/state")), body);
    QCOMPARE(set.status, 200);
    QCOMPARE(set.json().value("accounts"), QJsonValue(1));

    const QJsonObject state = operatorState(demo);
    const QJsonObject want = QJsonDocument::fromJson(expected).object();
    for (const QString &key : want.keys())
        QCOMPARE(state.value(key), want.value(key));
    // The colleague named in no request keeps the defaults.
    const QJsonArray accounts = control.get(m_service.url(QStringLiteral("/test/state?line=1001")))
                                    .json()
                                    .value("accounts")
                                    .toArray();
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts[1].toObject().value("username"), QJsonValue(chineseName));
    QCOMPARE(accounts[1].toObject().value("vars").toObject().value("s"), QJsonValue(0));
}

// Page actions by both operators are logged in the order they happened, sign-off included, each
// with its function name, system and user.
void TestConsoleService::controlLogsPageFunctionsInOrder()
{
    HttpClient demo;
    HttpClient wang;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/down")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("i"),
             QJsonValue(QStringLiteral("离线")));
    QCOMPARE(wang.post(m_service.url(QStringLiteral("/soft/api/up")), "{}").status, 200);
    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/up")), "{}").status, 200);
    QCOMPARE(operatorState(demo).value("vars").toObject().value("i"),
             QJsonValue(QStringLiteral("在线")));
    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/signoff")), "{}").status, 200);

    const QJsonArray expected{
        QJsonObject{{"function", "downQuorvane"}, {"line", 1001}, {"username", "demo"}},
        QJsonObject{{"function", "upQuorvane"}, {"line", 1001}, {"username", chineseName}},
        QJsonObject{{"function", "upQuorvane"}, {"line", 1001}, {"username", "demo"}},
        QJsonObject{{"function", "changeQuorvane"}, {"line", 1001}, {"username", "demo"}}};
    QCOMPARE(callLog(), expected);
}

// A logout naming one account ends only that session. An empty body ends the two sessions left,
// across both systems.
void TestConsoleService::controlEndsSessions()
{
    HttpClient demo;
    HttpClient wang;
    HttpClient other;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    QCOMPARE(login(other, 1002, QStringLiteral("other"), QStringLiteral("other-pass")).status, 303);
    HttpClient control;
    const QUrl logout = m_service.url(QStringLiteral("/test/logout"));
    QCOMPARE(control.postJson(logout, {{"line", 1001}, {"username", "demo"}}).json().value("ended"),
             QJsonValue(1));
    QCOMPARE(demo.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 401);
    QCOMPARE(wang.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 200);
    // With no body, nothing narrows the logout, so every remaining session ends.
    QCOMPARE(control.post(logout, "").json().value("ended"), QJsonValue(2));
    QCOMPARE(wang.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 401);
    QCOMPARE(other.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 401);
}

// After a reset the call log is empty, the old session is gone, a fresh login sees no messages and
// s 0, and visitor numbering starts at 1 again.
void TestConsoleService::controlResetForgetsEverything()
{
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(demo.post(m_service.url(QStringLiteral("/soft/api/down")), "{}").status, 200);
    HttpClient control;
    QCOMPARE(control
                 .postJson(m_service.url(QStringLiteral("/test/visitor/message")),
                           {{"line", 1001}, {"text", "hello"}})
                 .json()
                 .value("visitor"),
             QJsonValue(1));
    QCOMPARE(control.post(m_service.url(QStringLiteral("/test/reset")), "{}").status, 200);
    QCOMPARE(callLog().size(), 0);
    QCOMPARE(demo.get(m_service.url(QStringLiteral("/soft/api/state"))).status, 401);
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    const QJsonObject state = operatorState(demo);
    QCOMPARE(state.value("messages").toArray().size(), 0);
    QCOMPARE(state.value("vars").toObject().value("s"), QJsonValue(0));
    // Visitor numbers start again.
    QCOMPARE(control.postJson(m_service.url(QStringLiteral("/test/visitor/call")), {{"line", 1001}})
                 .json()
                 .value("visitor"),
             QJsonValue(1));
    QCOMPARE(operatorState(demo).value("vars").toObject().value("m"),
             QJsonValue(QStringLiteral("访客 1 正在呼叫您")));
}

// An order naming an account goes to that account only. An order naming just the system goes to
// every account of it, two here. Each poll of the state hands over the queued orders in the order
// given, and then drops them.
void TestConsoleService::controlOrdersGoToTheNextPollOnce()
{
    HttpClient demo;
    HttpClient wang;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(login(wang, 1001, chineseName, chinesePassword).status, 303);
    HttpClient control;
    const QUrl page = m_service.url(QStringLiteral("/test/page"));
    QCOMPARE(control.postJson(page, {{"line", 1001}, {"username", "demo"}, {"do", "answer"}})
                 .json()
                 .value("accounts"),
             QJsonValue(1));
    QCOMPARE(control.postJson(page, {{"line", 1001}, {"do", "busy"}, {"ms", 1500}})
                 .json()
                 .value("accounts"),
             QJsonValue(2));
    QCOMPARE(control.postJson(page, {{"line", 1001}, {"username", "demo"}, {"do", "ask"}}).status,
             200);

    const QJsonArray all{QJsonObject{{"do", "answer"}}, QJsonObject{{"do", "busy"}, {"ms", 1500}},
                         QJsonObject{{"do", "ask"}}};
    // demo's first poll gets all three orders in the order they were given; wang's gets only the
    // one sent to the whole system.
    QCOMPARE(operatorState(demo).value("test").toArray(), all);
    QCOMPARE(operatorState(wang).value("test").toArray(),
             (QJsonArray{QJsonObject{{"do", "busy"}, {"ms", 1500}}}));
    // Carried out once: the next polls have none.
    QVERIFY(!operatorState(demo).contains("test"));
    QVERIFY(!operatorState(wang).contains("test"));

    // A reset forgets orders nobody took.
    QCOMPARE(control.postJson(page, {{"line", 1001}, {"do", "answer"}}).status, 200);
    QCOMPARE(control.post(m_service.url(QStringLiteral("/test/reset")), "{}").status, 200);
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QVERIFY(!operatorState(demo).contains("test"));
}

// Malformed orders are refused with 400 and orders for an unknown system or account with 404. For
// busy, ms must be a whole number; 0 and 60001 are both refused.
void TestConsoleService::controlOrdersRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("no line") << QByteArray(R"({"do":"answer"})") << 400;
    QTest::newRow("unknown order") << QByteArray(R"({"line":1001,"do":"reload"})") << 400;
    QTest::newRow("no order") << QByteArray(R"({"line":1001})") << 400;
    QTest::newRow("busy without ms") << QByteArray(R"({"line":1001,"do":"busy"})") << 400;
    QTest::newRow("busy zero") << QByteArray(R"({"line":1001,"do":"busy","ms":0})") << 400;
    QTest::newRow("busy too long") << QByteArray(R"({"line":1001,"do":"busy","ms":60001})") << 400;
    QTest::newRow("busy fraction") << QByteArray(R"({"line":1001,"do":"busy","ms":1.5})") << 400;
    QTest::newRow("busy as text") << QByteArray(R"({"line":1001,"do":"busy","ms":"100"})") << 400;
    QTest::newRow("name not text")
        << QByteArray(R"({"line":1001,"username":7,"do":"answer"})") << 400;
    QTest::newRow("unknown line") << QByteArray(R"({"line":4242,"do":"answer"})") << 404;
    QTest::newRow("unknown account")
        << QByteArray(R"({"line":1001,"username":"nobody","do":"answer"})") << 404;
}

// After any refusal, demo's next poll carries no orders.
void TestConsoleService::controlOrdersRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    HttpClient demo;
    QCOMPARE(login(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    HttpClient control;
    QCOMPARE(control.post(m_service.url(QStringLiteral("/test/page")), body).status, status);
    QVERIFY(!operatorState(demo).contains("test"));
}

// Started with no options, so without --test-control. Every /test route must answer 404, while the
// console pages still work.
void TestConsoleService::controlIsAbsentWithoutFlag()
{
    ServiceProcess plain;
    QVERIFY2(plain.start(ServiceProcess::defaultAccounts(), {}), qPrintable(plain.standardError()));
    HttpClient client;
    QCOMPARE(client.get(plain.url(QStringLiteral("/test/state?line=1001"))).status, 404);
    QCOMPARE(client.get(plain.url(QStringLiteral("/test/log"))).status, 404);
    QCOMPARE(client.post(plain.url(QStringLiteral("/test/reset")), "{}").status, 404);
    QCOMPARE(client.postJson(plain.url(QStringLiteral("/test/state")), {{"line", 1001}, {"s", 2}})
                 .status,
             404);
    QCOMPARE(
        client.postJson(plain.url(QStringLiteral("/test/visitor/call")), {{"line", 1001}}).status,
        404);
    QCOMPARE(
        client.postJson(plain.url(QStringLiteral("/test/page")), {{"line", 1001}, {"do", "answer"}})
            .status,
        404);
    // The rest of the service is there.
    QVERIFY(client.get(plain.url(consolePath(1001, "demo"))).title().startsWith("登陆"));
}

// Benchmarks time page loads from this log: one line per request, as it is answered.
void TestConsoleService::accessLogTimesEachRequestWithoutSecrets()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("access.log"));
    ServiceProcess logged;
    QVERIFY2(logged.start(ServiceProcess::defaultAccounts(), {QStringLiteral("--access-log"), log}),
             qPrintable(logged.standardError()));
    HttpClient client;
    // Times in seconds bracket the requests. The 0.01 s slack allows for the logged time being
    // rounded to milliseconds.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QCOMPARE(client.get(logged.url(consolePath(1001, "demo"))).status, 200);
    QCOMPARE(client.get(logged.url(QStringLiteral("/nothing?x=1"))).status, 404);
    client.postForm(logged.url(QStringLiteral("/soft/login")),
                    QUrlQuery{{"line", "1001"}, {"username", "demo"}, {"password", "secret-pw"}});
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;

    // The line of a request is written once its answer has gone out.
    QByteArray text;
    // QTRY_VERIFY reruns the lambda until three lines have been written or the wait runs out.
    QTRY_VERIFY([&] {
        QFile file(log);
        text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return text.count('\n') >= 3;
    }());
    QVERIFY2(!text.contains("secret-pw"), text.constData());
    const QList<QByteArray> lines = text.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QList<QByteArray> first = lines[0].split(' ');
    QCOMPARE(first.size(), 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))
                 .match(QString::fromLatin1(first[0]))
                 .hasMatch(),
             lines[0].constData());
    const double stamp = first[0].toDouble();
    QVERIFY(stamp >= before - 0.01 && stamp <= after + 0.01);
    QCOMPARE(first[1], QByteArray("GET"));
    QVERIFY(first[2].startsWith("/soft/?line=1001&username="));
    // Only the method and target are compared here; the time was checked on the first line.
    QCOMPARE(lines[1].split(' ').mid(1), (QList<QByteArray>{"GET", "/nothing?x=1"}));
    QCOMPARE(lines[2].split(' ').mid(1), (QList<QByteArray>{"POST", "/soft/login"}));

    ServiceProcess refused;
    QVERIFY(!refused.start(
        ServiceProcess::defaultAccounts(),
        {QStringLiteral("--access-log"), dir.filePath(QStringLiteral("no/such/dir/log"))}));
    QVERIFY2(refused.standardError().contains(QStringLiteral("访问日志")),
             qPrintable(refused.standardError()));
}

// Requests the service must refuse with a given status while it keeps running.
void TestConsoleService::badRequests_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray huge(100 * 1024, 'x');
    // 501 copies of one CJK character: over the 500-character limit, and 1503 bytes in UTF-8.
    const QByteArray longText = "{\"text\":\"" + QString(501, QChar(0x4e2d)).toUtf8() + "\"}";
    QTest::newRow("huge body") << QByteArray("POST") << "/visitor/api/message?line=1001" << huge
                               << 413;
    // The login form is oversized through its password alone.
    QTest::newRow("huge login form") << QByteArray("POST") << "/soft/login"
                                     << "line=1001&username=demo&password=" + huge << 413;
    QTest::newRow("unknown path") << QByteArray("GET") << "/nothing/here" << QByteArray() << 404;
    QTest::newRow("root") << QByteArray("GET") << "/" << QByteArray() << 404;
    QTest::newRow("console without parameters")
        << QByteArray("GET") << "/soft/" << QByteArray() << 400;
    QTest::newRow("console without user name")
        << QByteArray("GET") << "/soft/?line=1001" << QByteArray() << 400;
    QTest::newRow("system ID not a number")
        << QByteArray("GET") << "/soft/?line=10a1&username=d" << QByteArray() << 400;
    // 70000 does not fit in 16 bits, whose largest value is 65535.
    QTest::newRow("system ID beyond 16 bits")
        << QByteArray("GET") << "/soft/?line=70000&username=d" << QByteArray() << 400;
    // %FF decodes to a lone 0xFF byte, which is never valid UTF-8.
    QTest::newRow("user name not UTF-8")
        << QByteArray("GET") << "/soft/?line=1001&username=%FF" << QByteArray() << 400;
    QTest::newRow("unknown system ID")
        << QByteArray("GET") << "/soft/?line=4321&username=d" << QByteArray() << 404;
    QTest::newRow("visitor page without system ID")
        << QByteArray("GET") << "/visitor" << QByteArray() << 400;
    QTest::newRow("visitor page, unknown system")
        << QByteArray("GET") << "/visitor?line=4321" << QByteArray() << 404;
    QTest::newRow("visitor message without session")
        << QByteArray("POST") << "/visitor/api/message?line=1001" << QByteArray(R"({"text":"x"})")
        << 401;
    QTest::newRow("operator state without session")
        << QByteArray("GET") << "/soft/api/state" << QByteArray() << 401;
    QTest::newRow("operator command without session")
        << QByteArray("POST") << "/soft/api/up" << QByteArray("{}") << 401;
    QTest::newRow("login without password")
        << QByteArray("POST") << "/soft/login" << QByteArray("line=1001&username=demo") << 400;
    QTest::newRow("control: bad JSON")
        << QByteArray("POST") << "/test/state" << QByteArray("{\"line\":1001,") << 400;
    QTest::newRow("control: JSON array")
        << QByteArray("POST") << "/test/state" << QByteArray("[1001]") << 400;
    QTest::newRow("control: line missing")
        << QByteArray("POST") << "/test/state" << QByteArray(R"({"s":1})") << 400;
    QTest::newRow("control: unknown variable")
        << QByteArray("POST") << "/test/state" << QByteArray(R"({"line":1001,"undeclared":["x"]})")
        << 400;
    QTest::newRow("control: value and undeclared")
        << QByteArray("POST") << "/test/state"
        << QByteArray(R"({"line":1001,"s":1,"undeclared":["s"]})") << 400;
    QTest::newRow("control: unknown system")
        << QByteArray("POST") << "/test/state" << QByteArray(R"({"line":4321,"s":1})") << 404;
    QTest::newRow("control: unknown account")
        << QByteArray("POST") << "/test/state"
        << QByteArray(R"({"line":1001,"username":"nobody","s":1})") << 404;
    // longText begins with '{'. Dropping it and prefixing the line makes {"line":1001,"text":"…"}.
    QTest::newRow("control: message too long") << QByteArray("POST") << "/test/visitor/message"
                                               << "{\"line\":1001," + longText.mid(1) << 400;
    QTest::newRow("control: blank message") << QByteArray("POST") << "/test/visitor/message"
                                            << QByteArray(R"({"line":1001,"text":"  \n "})") << 400;
    QTest::newRow("control: message not text") << QByteArray("POST") << "/test/visitor/message"
                                               << QByteArray(R"({"line":1001,"text":5})") << 400;
}

// Logins go as a form and everything else as JSON. Each error needs a short non-empty text, and
// afterwards the service must still answer a normal page and be running.
void TestConsoleService::badRequests()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    HttpClient client;
    const HttpClient::Reply reply =
        verb == "GET" ? client.get(m_service.url(path))
                      : client.post(m_service.url(path), body,
                                    path.startsWith(QStringLiteral("/soft/login"))
                                        ? QByteArray("application/x-www-form-urlencoded")
                                        : QByteArray("application/json"));
    QCOMPARE(reply.status, status);
    QVERIFY2(!reply.text().trimmed().isEmpty(), "an error carries a short text");
    QVERIFY(reply.text().size() < 4096);
    // The service is still there afterwards.
    QCOMPARE(client.get(m_service.url(consolePath(1001, "demo"))).status, 200);
    QCOMPARE(m_service.process().state(), QProcess::Running);
}

void TestConsoleService::badAccountsFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << QByteArray() << QStringLiteral("没有任何账户");
    QTest::newRow("comments only")
        << QByteArray("# 1001\tdemo\tpw\n\n") << QStringLiteral("没有任何账户");
    QTest::newRow("two fields") << QByteArray("1001\tdemo\n") << QStringLiteral("第 1 行");
    QTest::newRow("blanks instead of tabs")
        << QByteArray("#\n1001 demo pw\n") << QStringLiteral("第 2 行");
    QTest::newRow("four fields") << QByteArray("1001\tdemo\tpw\textra\n")
                                 << QStringLiteral("第 1 行");
    QTest::newRow("ID not a number") << QByteArray("abc\tdemo\tpw\n") << QStringLiteral("系统ID");
    QTest::newRow("ID beyond 16 bits")
        << QByteArray("40000\tdemo\tpw\n") << QStringLiteral("系统ID");
    QTest::newRow("empty user name") << QByteArray("1001\t\tpw\n") << QStringLiteral("用户名为空");
    QTest::newRow("empty password") << QByteArray("1001\tdemo\t\n") << QStringLiteral("密码为空");
    QTest::newRow("duplicate account")
        << QByteArray("1001\tdemo\ta\n1001\tdemo\tb\n") << QStringLiteral("重复");
    // \xff is a byte that UTF-8 never uses.
    QTest::newRow("not UTF-8") << QByteArray("1001\tdem\xff\tpw\n") << QStringLiteral("UTF-8");
    // A damaged hash would otherwise be taken for a password nobody can type.
    const QByteArray key(64, 'a');
    QTest::newRow("hash: salt not hex") << "# ops\n1001\tops\tpbkdf2-sha256$120000$zz$" + key + "\n"
                                        << QStringLiteral("第 2 行的密码散列格式不正确");
    QTest::newRow("hash: key cut short")
        << QByteArray("1001\tops\tpbkdf2-sha256$120000$00112233$abcd\n")
        << QStringLiteral("第 1 行的密码散列格式不正确");
    // The part between the algorithm and the salt is left out, so only three parts remain.
    QTest::newRow("hash: a part missing") << "1001\tops\tpbkdf2-sha256$00112233$" + key + "\n"
                                          << QStringLiteral("第 1 行的密码散列格式不正确");
    QTest::newRow("hash: iterations not a number")
        << "1001\tops\tpbkdf2-sha256$12x$00112233$" + key + "\n"
        << QStringLiteral("第 1 行的密码散列格式不正确");
    // One byte over 1 MiB, made only of '#', so size alone is the reason.
    QTest::newRow("too large") << QByteArray(1024 * 1024 + 1, '#') << QStringLiteral("过大");
}

// The process must exit with code 1, and its error text must name both the problem and the
// accounts path.
void TestConsoleService::badAccountsFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);

    ServiceProcess service;
    QVERIFY(!service.start(contents));
    QCOMPARE(service.waitForExit(), 1);
    const QString error = service.standardError();
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(error.contains(service.accountsPath()), qPrintable(error));
}

// Paths that are not regular files. Reading /dev/zero never ends, and opening a FIFO for reading
// blocks until some writer opens it.
void TestConsoleService::accountsMustBeARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("endless device") << "/dev/zero";
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("directory") << "directory";
}

// Uses QProcess directly because ServiceProcess always writes an accounts file of its own. The
// service must refuse each path within 20 s, with exit code 1 and the path in its error.
void TestConsoleService::accountsMustBeARegularFile()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QString path = kind;
    if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("accounts"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        path = dir.path();
    }
    QProcess service;
    service.start(QStringLiteral(QUORVANE_SERVICE_BIN),
                  {"--listen", "127.0.0.1:0", "--accounts", path});
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitCode(), 1);
    const QString error = QString::fromUtf8(service.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("不是普通文件")), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

// Modes are octal: 0620 lets the group write, 0606 lets anyone write, and 0644 only lets them read
// and so is accepted. 65534 is the uid given away in the root-only row.
void TestConsoleService::accountsFileOthersMayWriteIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("message");
    QTest::newRow("group may write")
        << 0620 << false << QStringLiteral("可被其他用户改写（权限 0620");
    QTest::newRow("anyone may write")
        << 0606 << false << QStringLiteral("可被其他用户改写（权限 0606");
    QTest::newRow("another user's")
        << 0600 << true << QStringLiteral("属于另一个用户（uid 65534）");
    // Reading is not writing.
    QTest::newRow("anyone may read") << 0644 << false << QString();
}

// The file's mode is set explicitly after writing, so the umask has no effect on it.
void TestConsoleService::accountsFileOthersMayWriteIsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("accounts.tsv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ServiceProcess::defaultAccounts());
    file.close();
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    if (otherOwner) {
        // Changing a file's owner needs root, so without it the row is skipped.
        if (::geteuid() != 0)
            QSKIP("giving the file to another user needs root");
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    }

    QProcess service;
    service.start(QStringLiteral(QUORVANE_SERVICE_BIN),
                  {"--listen", "127.0.0.1:0", "--accounts", path});
    // Accepted: the first output must be the listening line, and the process is then ended here.
    if (message.isEmpty()) {
        QVERIFY(service.waitForReadyRead(20000));
        QVERIFY(service.readAllStandardOutput().startsWith("listening on "));
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
        return;
    }
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitCode(), 1);
    const QString error = QString::fromUtf8(service.readAllStandardError());
    QVERIFY2(error.contains(path) && error.contains(message), qPrintable(error));
    QVERIFY(service.readAllStandardOutput().isEmpty());
}

// Each row builds a state folder and expects either a refusal message or, when message is empty, a
// normal start. mode -1 writes no state file at all, for rows where the state path is a link.
// besideMode 0 on a link leaves its target unmade, so the link dangles.
void TestConsoleService::badStateFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("mode");
    // What else the folder holds: "NAME" a file (with besideMode), "NAME>TARGET" a symbolic
    // link; a leading "!" gives the file to another user (root only).
    QTest::addColumn<QString>("beside");
    QTest::addColumn<int>("besideMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("message");
    const QByteArray none;
    const QString log = QStringLiteral("state.db-wal");
    QTest::newRow("not a database")
        << QByteArray("1001\tdemo\tpw\n").repeated(100) << 0600 << QString() << 0 << 0700
        << QStringLiteral("file is not a database");
    QTest::newRow("others may write")
        << none << 0666 << QString() << 0 << 0700 << QStringLiteral("可被其他用户改写（权限 0666");
    // badStateFile starts a first service on the same state file for this row, so the second one
    // finds it taken.
    QTest::newRow("in use by another service")
        << none << 0600 << QString() << 0 << 0700 << QStringLiteral("另一个服务进程正在使用它");
    // The state itself is given as a link: followed, it could lead anywhere.
    QTest::newRow("a symbolic link") << none << -1 << QStringLiteral("state.db>real.db") << 0600
                                     << 0700 << QStringLiteral("它是符号链接");
    QTest::newRow("a dangling symbolic link") << none << -1 << QStringLiteral("state.db>made.db")
                                              << 0 << 0700 << QStringLiteral("它是符号链接");
    // SQLite's log and index beside it are read as part of the state.
    QTest::newRow("a log others may write")
        << none << 0600 << log << 0666 << 0700
        << QStringLiteral("它旁边的 state.db-wal 可被其他用户改写（权限 0666");
    QTest::newRow("an index others may write")
        << none << 0600 << QStringLiteral("state.db-shm") << 0666 << 0700
        << QStringLiteral("它旁边的 state.db-shm 可被其他用户改写（权限 0666");
    QTest::newRow("a log that is a link")
        << none << 0600 << QStringLiteral("state.db-wal>elsewhere") << 0600 << 0700
        << QStringLiteral("它旁边的 state.db-wal 是符号链接");
    QTest::newRow("another user's log") << none << 0600 << QStringLiteral("!") + log << 0600 << 0700
                                        << QStringLiteral("属于另一个用户（uid 65534）");
    // A rollback journal beside it is played back into it before anything is read: planted,
    // it replaces the state. Each planted journal here would change the database.
    const QByteArray database = interruptedChange().database;
    const QString journal = QStringLiteral("state.db-journal");
    QTest::newRow("another user's journal")
        << database << 0600 << QStringLiteral("!") + journal << 0600 << 0700
        << QStringLiteral("它旁边的 state.db-journal 属于另一个用户（uid 65534）");
    QTest::newRow("a journal that is a link")
        << database << 0600 << QStringLiteral("state.db-journal>elsewhere") << 0600 << 0700
        << QStringLiteral("它旁边的 state.db-journal 是符号链接");
    QTest::newRow("a journal the group may write")
        << database << 0600 << journal << 0620 << 0700
        << QStringLiteral("它旁边的 state.db-journal 可被其他用户改写（权限 0620");
    QTest::newRow("a journal anyone may write")
        << database << 0600 << journal << 0602 << 0700
        << QStringLiteral("它旁边的 state.db-journal 可被其他用户改写（权限 0602");
    QTest::newRow("an index that is a link")
        << none << 0600 << QStringLiteral("state.db-shm>elsewhere") << 0600 << 0700
        << QStringLiteral("它旁边的 state.db-shm 是符号链接");
    QTest::newRow("another user's index")
        << none << 0600 << QStringLiteral("!state.db-shm") << 0600 << 0700
        << QStringLiteral("它旁边的 state.db-shm 属于另一个用户（uid 65534）");
    // Whoever may write the folder may put files of their own there...
    QTest::newRow("a folder others may write")
        << none << 0600 << QString() << 0 << 0777
        << QStringLiteral("可被其他用户写入（权限 0777，组或其他人有写权限，且没有粘滞位）");
    QTest::newRow("a folder the group may write")
        << none << 0600 << QString() << 0 << 0770 << QStringLiteral("可被其他用户写入（权限 0770");
    // ...unless it is sticky and they are ours.
    QTest::newRow("a sticky folder") << none << 0600 << log << 0600 << 01777 << QString();
    QTest::newRow("a sticky folder with another user's log")
        << none << 0600 << QStringLiteral("!") + log << 0600 << 01777
        << QStringLiteral("属于另一个用户（uid 65534）");
    QTest::newRow("a sticky folder with another user's journal")
        << database << 0600 << QStringLiteral("!") + journal << 0644 << 01777
        << QStringLiteral("它旁边的 state.db-journal 属于另一个用户（uid 65534）");
    // Our own journal, empty, is no hot one: the service starts.
    QTest::newRow("an empty journal of our own")
        << none << 0600 << journal << 0600 << 0700 << QString();
}

// Builds the folder inside a temporary top folder, writes the state file, and adds the file or
// link named by beside. It sets the folder's mode only at the end, so a folder mode without write
// permission cannot block these writes. It then starts the service and checks either a normal
// start or a refusal.
void TestConsoleService::badStateFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, mode);
    QFETCH(QString, beside);
    QFETCH(int, besideMode);
    QFETCH(int, folderMode);
    QFETCH(QString, message);

    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/state.db");
    const auto write = [](const QString &name, const QByteArray &bytes, int fileMode) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
               ::chmod(QFile::encodeName(name).constData(), mode_t(fileMode)) == 0;
    };
    if (mode >= 0)
        QVERIFY(write(path, contents, mode));
    QString target;
    if (!beside.isEmpty()) {
        const bool otherOwner = beside.startsWith(QLatin1Char('!'));
        // For "!state.db-wal" this gives otherOwner true and the parts ["state.db-wal"]. For
        // "state.db>real.db" it gives two parts, the name and its link target.
        const QStringList parts = beside.mid(otherOwner ? 1 : 0).split(QLatin1Char('>'));
        const QString name = folder + QLatin1Char('/') + parts[0];
        // A journal others have planted is one that would be played back; ours is empty.
        const QByteArray planted = !name.endsWith(QLatin1String("-journal")) ? "planted"
                                   : message.isEmpty()                       ? QByteArray()
                                                       : interruptedChange().journal;
        // A real interrupted change leaves a journal of many pages. Over 8192 bytes shows
        // interruptedChange() really made one, so the row is not checking an empty file.
        if (name.endsWith(QLatin1String("-journal")) && !message.isEmpty())
            QVERIFY(planted.size() > 8192);
        if (parts.size() == 2) {
            target = folder + QLatin1Char('/') + parts[1];
            if (besideMode != 0)
                QVERIFY(write(target, planted, besideMode));
            // QFile::link(target, name) makes name a symbolic link pointing at target.
            QVERIFY(QFile::link(target, name));
        } else {
            QVERIFY(write(name, planted, besideMode));
        }
        if (otherOwner) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
        }
    }
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    const QStringList options{QStringLiteral("--state"), path};
    ServiceProcess first;
    // Only the "in use by another service" row has a message naming another service; that row
    // needs a first instance holding the file.
    if (message.contains(QStringLiteral("另一个服务")))
        QVERIFY2(first.start(ServiceProcess::defaultAccounts(), options),
                 qPrintable(first.standardError()));

    ServiceProcess service;
    if (message.isEmpty()) {
        QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options),
                 qPrintable(service.standardError()));
        return;
    }
    QVERIFY(!service.start(ServiceProcess::defaultAccounts(), options));
    QCOMPARE(service.waitForExit(), 1);
    const QString error = service.standardError();
    QVERIFY2(error.contains(QStringLiteral("无法使用状态文件 ") + path) && error.contains(message),
             qPrintable(error));
    // Refused before SQLite read or wrote anything.
    if (mode >= 0 && first.process().state() == QProcess::NotRunning)
        QVERIFY(contentsOf(path) == contents);
    // Nothing was made where a link pointed.
    if (!target.isEmpty() && besideMode == 0)
        QVERIFY(!QFile::exists(target));
}

// Sessions are kept in the state file across a restart. After it, wang's unchanged account keeps
// its session. demo's session fails because the password changed, and the 1002 session fails
// because that system is gone from the accounts.
void TestConsoleService::sessionsOutliveRestartButNotNewPasswords()
{
    QTemporaryDir dir;
    const QStringList options{QStringLiteral("--state"), dir.filePath(QStringLiteral("state.db"))};
    ServiceProcess service;
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options),
             qPrintable(service.standardError()));
    HttpClient demo;
    HttpClient wang;
    HttpClient other;
    const auto logIn = [&](HttpClient &client, int line, const QString &name, const QString &pw) {
        return client.postForm(service.url(QStringLiteral("/soft/login")),
                               loginForm(line, name, pw));
    };
    QCOMPARE(logIn(demo, 1001, QStringLiteral("demo"), QStringLiteral("demo-pass")).status, 303);
    QCOMPARE(logIn(wang, 1001, chineseName, chinesePassword).status, 303);
    QCOMPARE(logIn(other, 1002, QStringLiteral("other"), QStringLiteral("other-pass")).status, 303);
    const auto stateOf = [&](HttpClient &client) {
        return client.get(service.url(QStringLiteral("/soft/api/state"))).status;
    };
    QCOMPARE(stateOf(demo), 200);

    // Stopped, then started again with demo's password changed and system 1002 gone.
    QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
    QCOMPARE(service.waitForExit(), 0);
    QByteArray accounts = ServiceProcess::defaultAccounts();
    // Replacing "demo\tdemo-pass" changes only demo's password; the other rows stay as they were.
    accounts.replace("demo\tdemo-pass", "demo\tnew-pass");
    accounts.replace("1002\tother\tother-pass\n", "");
    QVERIFY2(service.start(accounts, options, QStringLiteral("127.0.0.1:%1").arg(service.port())),
             qPrintable(service.standardError()));
    QCOMPARE(stateOf(wang), 200);
    QCOMPARE(stateOf(demo), 401);
    QCOMPARE(stateOf(other), 401);
}

// Starts with today's layout, then turns it back into the older one by dropping two columns and
// setting user_version to 1. Opening that file must keep the old message. A new message must then
// set m, the file must be at user_version 2 after stopping, and m must survive one more restart.
void TestConsoleService::stateFileOfTheFormerLayoutOpens()
{
    // The layout before a line kept its latest message: made here from today's by dropping
    // what that added.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.db"));
    const QStringList options{QStringLiteral("--test-control"), QStringLiteral("--state"), path};
    ServiceProcess service;
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options),
             qPrintable(service.standardError()));
    HttpClient demo;
    QCOMPARE(demo.postForm(service.url(QStringLiteral("/soft/login")),
                           loginForm(1001, QStringLiteral("demo"), QStringLiteral("demo-pass")))
                 .status,
             303);
    HttpClient control;
    const auto message = [&](const QString &text) {
        return control
            .postJson(service.url(QStringLiteral("/test/visitor/message")),
                      {{"line", 1001}, {"text", text}})
            .status;
    };
    QCOMPARE(message(QStringLiteral("之前的留言")), 200);
    const auto stop = [&] {
        QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
        QCOMPARE(service.waitForExit(), 0);
    };
    stop();
    const auto sql = [&](const char *statement) {
        sqlite3 *db = nullptr;
        qint64 value = -1;
        sqlite3_stmt *query = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, statement, -1, &query, nullptr) == SQLITE_OK) {
            const int step = sqlite3_step(query);
            value = step == SQLITE_ROW    ? sqlite3_column_int64(query, 0)
                    : step == SQLITE_DONE ? 0
                                          : -1;
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return value;
    };
    QCOMPARE(sql("ALTER TABLE lines DROP COLUMN message_text"), 0);
    QCOMPARE(sql("ALTER TABLE lines DROP COLUMN message_version"), 0);
    QCOMPARE(sql("PRAGMA user_version=1"), 0);

    const QString address = QStringLiteral("127.0.0.1:%1").arg(service.port());
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options, address),
             qPrintable(service.standardError()));
    const auto state = [&] {
        return demo.get(service.url(QStringLiteral("/soft/api/state"))).json();
    };
    QCOMPARE(state().value("messages").toArray().first()["text"].toString(),
             QStringLiteral("之前的留言"));
    QCOMPARE(message(QStringLiteral("之后的留言")), 200);
    QCOMPARE(state().value("vars")["m"].toString(), QStringLiteral("之后的留言"));
    stop();
    QCOMPARE(sql("PRAGMA user_version"), 2);
    QVERIFY2(service.start(ServiceProcess::defaultAccounts(), options, address),
             qPrintable(service.standardError()));
    QCOMPARE(state().value("vars")["m"].toString(), QStringLiteral("之后的留言"));
}

// The three bytes EF BB BF are the UTF-8 byte-order mark. They come before the '#' of the comment
// line, so the file loads only if the mark is skipped.
void TestConsoleService::accountsFileMayStartWithByteOrderMark()
{
    ServiceProcess service;
    QVERIFY2(service.start("\xEF\xBB\xBF" + ServiceProcess::defaultAccounts()),
             qPrintable(service.standardError()));
    HttpClient browser;
    const auto reply =
        browser.postForm(service.url(QStringLiteral("/soft/login")),
                         loginForm(1001, QStringLiteral("demo"), QStringLiteral("demo-pass")));
    QCOMPARE(reply.status, 303);
}

// Each line "1001\tu000001\tpw\n" is 16 bytes. The loop stops once 999,960 bytes are reached,
// which makes 62,498 lines and 999,968 bytes, just under the 1 MiB limit that the "too large" row
// exceeds. The service must load them and be listening within 5 s, and the last account must be
// able to log in.
void TestConsoleService::largeAccountsFileLoadsAtOnce()
{
    // A million bytes of accounts: tens of thousands of lines, all of them read and checked
    // for repeats.
    QByteArray accounts;
    int last = 0;
    // Six digits padded with '0', so every name is 7 characters and each line the same length.
    const auto name = [](int n) { return QStringLiteral("u%1").arg(n, 6, 10, QLatin1Char('0')); };
    while (accounts.size() < 1000000 - 40) {
        ++last;
        accounts += "1001\t" + name(last).toUtf8() + "\tpw\n";
    }
    QElapsedTimer timer;
    timer.start();
    ServiceProcess service;
    QVERIFY2(service.start(accounts), qPrintable(service.standardError()));
    const qint64 took = timer.elapsed();
    qInfo("%d accounts (%lld bytes) loaded and listening after %lld ms", last,
          qlonglong(accounts.size()), took);
    // The load compared every line with every earlier one: ten seconds here for a megabyte.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    HttpClient browser;
    QCOMPARE(browser
                 .postForm(service.url(QStringLiteral("/soft/login")),
                           loginForm(1001, name(last), QStringLiteral("pw")))
                 .status,
             303);
}

// A second instance asked for the shared service's port cannot listen there, and it must exit with
// code 1. A missing accounts file must likewise end the process with code 1, an error text and no
// output.
void TestConsoleService::portInUseIsReported()
{
    ServiceProcess second;
    QVERIFY(!second.start(ServiceProcess::defaultAccounts(), {},
                          QStringLiteral("127.0.0.1:%1").arg(m_service.port())));
    QCOMPARE(second.waitForExit(), 1);
    QVERIFY2(second.standardError().contains(QStringLiteral("无法监听")),
             qPrintable(second.standardError()));

    // A missing accounts file is reported as such.
    QProcess missing;
    missing.start(QStringLiteral(QUORVANE_SERVICE_BIN),
                  {"--listen", "127.0.0.1:0", "--accounts", "/nonexistent/accounts.tsv"});
    QVERIFY(missing.waitForFinished(20000));
    QCOMPARE(missing.exitCode(), 1);
    QVERIFY(QString::fromUtf8(missing.readAllStandardError()).contains("无法读取账户文件"));
    QVERIFY(missing.readAllStandardOutput().isEmpty());
}

// The binary's --hash-password mode reads one line from standard input and prints a pbkdf2-sha256
// hash that does not contain the password. An account stored with that hash must accept only the
// exact password, and neither a shorter one nor the hash text itself.
void TestConsoleService::hashedPasswordsWork()
{
    QProcess hasher;
    hasher.start(QStringLiteral(QUORVANE_SERVICE_BIN), {"--hash-password"});
    hasher.write("s3cret phrase\n");
    // Closing the write channel ends the input, so the hasher does not wait for more.
    hasher.closeWriteChannel();
    QVERIFY(hasher.waitForFinished(20000));
    QCOMPARE(hasher.exitCode(), 0);
    const QByteArray hash = hasher.readAllStandardOutput().trimmed();
    QVERIFY(hash.startsWith("pbkdf2-sha256$"));
    QVERIFY(!hash.contains("s3cret"));

    ServiceProcess service;
    // System ID 7 with one account, whose third field is the hash instead of a password.
    QVERIFY2(service.start("7\tops\t" + hash + "\n"), qPrintable(service.standardError()));
    HttpClient browser;
    const auto tryLogin = [&](const QString &password) {
        return browser.postForm(service.url(QStringLiteral("/soft/login")),
                                loginForm(7, QStringLiteral("ops"), password));
    };
    QCOMPARE(tryLogin(QStringLiteral("s3cret phras")).status, 401);
    QCOMPARE(tryLogin(QString::fromLatin1(hash)).status, 401);
    QCOMPARE(tryLogin(QStringLiteral("s3cret phrase")).status, 303);
}

// Both SIGTERM and SIGINT must stop the service.
void TestConsoleService::stopsCleanlyOnSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// After the signal the process must exit with code 0. A further request then gets status 0, since
// nothing answers on the port any more.
void TestConsoleService::stopsCleanlyOnSignals()
{
    QFETCH(int, signal);
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.standardError()));
    HttpClient client;
    QCOMPARE(client.get(service.url(consolePath(1001, "demo"))).status, 200);
    QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), signal), 0);
    QCOMPARE(service.waitForExit(), 0);
    QCOMPARE(client.get(service.url(consolePath(1001, "demo"))).status, 0);
}

// QTEST_MAIN provides main(), which runs every private slot of TestConsoleService in declaration
// order.
QTEST_MAIN(TestConsoleService)
#include "tst_consoleservice.moc"
