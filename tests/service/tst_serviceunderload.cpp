// The stand-in service against clients that no browser would be: slow ones, floods, huge
// heads, odd bodies, pages of other sites, too many connections. Everything on loopback, every
// loop bounded in count and time.

#include "RawHttp.h"
#include "ServiceProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Far above what the service needs (about 16 MB here), far below what the floods took
// before they were bounded (420 to 520 MB).
constexpr qint64 residentBoundKb = 64 * 1024;

// Starts the chat service binary on loopback and drives it with raw HTTP clients that misbehave or
// crowd it, then checks four things: polls stay fast, memory and waiting connections stay bounded,
// malformed or cross-site requests are refused, and stored state survives kills and a full disk.
// The anonymous namespace supplies the tools: a thread that samples resident memory, a runner
// whose threads stop and join however a test ends, and helpers that log in, read cookies, parse
// JSON answers and run SQLite's integrity check. Tests that flood, kill or need options start a
// ServiceProcess of their own; the rest share m_shared. initTestCase starts m_shared after hashing
// the ops password that accounts() embeds, so it must run before any service starts.
qint64 residentKb(qint64 pid)
{
    // The kernel's per-process status file; it can't be opened once the process is gone, and that
    // case yields -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmRSS:   16384 kB": dropping the six-character label and trimming
    // leaves the number first, so the first space-separated token is the size in kilobytes. A
    // status without that line also gives -1.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Samples a process's resident memory until destroyed, and keeps the highest value.
class PeakMemory final
{
public:
    // The sampling thread starts from the member initializer list. That works only because
    // m_thread is declared after m_stop and m_peak, so both atomics are initialized before the
    // thread first reads them.
    explicit PeakMemory(qint64 pid)
        : m_thread([this, pid] {
              while (!m_stop) {
                  // A failed read gives -1, which max leaves out, so the peak stays the highest
                  // real sample. Samples come every 20 ms, so a spike shorter than that can be
                  // missed.
                  m_peak = std::max<qint64>(m_peak, residentKb(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    ~PeakMemory() { finish(); }
    // Stops sampling and returns the peak. The joinable check makes a second call, such as the
    // destructor's after a test already called finish, return the same value without joining
    // again.
    qint64 finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

// Runs bodies on threads of their own, and tells them to stop and joins them however the test
// ends.
class Threads final
{
public:
    // Sets stop before joining, so bodies that loop on stop end. A body that never looks at stop,
    // such as a fixed count of requests, runs to its end before the destructor returns, even after
    // a failing QVERIFY returns early.
    ~Threads()
    {
        stop = true;
        join();
    }
    // Each thread gets its own copy of body and its index, from 0 to count−1. A second call
    // appends, and its indices start at 0 again. Bodies capture test locals by reference, so those
    // locals are declared before the Threads object and are destroyed after it.
    void start(int count, const std::function<void(int)> &body)
    {
        for (int k = 0; k < count; ++k)
            m_threads.emplace_back(body, k);
    }
    // Clears the list after joining, so a later join, or the destructor, has nothing left to join.
    void join()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    // Read by the bodies without a lock; tests may bind a reference to it under a shorter name.
    std::atomic<bool> stop{false};

private:
    std::vector<std::thread> m_threads;
};

// Returns the named cookie's value from the first Set-Cookie line that carries it, up to the first
// ';'. For example, "Set-Cookie: qv_session=abc; Path=/" gives "abc". The at > 0 test requires the
// name to come after the start of the line. An answer without such a cookie gives an empty array,
// which callers check.
QByteArray cookieFrom(const RawHttp::Answer &answer, const QByteArray &name)
{
    for (const QByteArray &line : answer.head.split('\n')) {
        const qsizetype at = line.indexOf(name + '=');
        if (line.startsWith("Set-Cookie:") && at > 0)
            return line.mid(at + name.size() + 1).split(';').value(0).trimmed();
    }
    return {};
}

// The login form's fields. Username and password are percent-encoded, so characters like '&' or
// '=' in them can't split the body.
QByteArray formBody(int line, const QString &username, const QString &password)
{
    return "line=" + QByteArray::number(line) + "&username=" + QUrl::toPercentEncoding(username) +
           "&password=" + QUrl::toPercentEncoding(password);
}

// Each call opens a fresh connection, so logins never share a kept-alive connection. An empty
// optional means no answer arrived within timeoutMs.
std::optional<RawHttp::Answer> postLogin(int port, const QString &username, const QString &password,
                                         int timeoutMs = 20000)
{
    RawHttp client(port);
    return client.request("POST", "/soft/login",
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          formBody(1001, username, password), timeoutMs);
}

QByteArray sessionOf(int port, const QString &username, const QString &password)
{
    const auto answer = postLogin(port, username, password);
    return answer ? cookieFrom(*answer, "qv_session") : QByteArray();
}

// What SQLite itself says of a database file.
QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                result += QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    // If nothing was read because the open or the prepare failed, SQLite's error text is returned
    // instead, so a comparison with "ok" fails with a message that says why.
    if (result.isEmpty())
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return result;
}

// Sorts a copy and takes the element at size/2. For an even count that is the upper of the two
// middle values: of 24 waits, the 13th smallest. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Gives an empty object when no answer came or the body isn't a JSON object, so callers' value
// lookups simply come back undefined.
QJsonObject json(const std::optional<RawHttp::Answer> &answer)
{
    return answer ? QJsonDocument::fromJson(answer->body).object() : QJsonObject();
}

} // namespace

// Each slot either starts a ServiceProcess of its own, when it floods, kills the service or needs
// options, or uses m_shared. Slots that use m_shared must leave it answering for the slots that
// follow.
class TestServiceUnderLoad : public QObject
{
    Q_OBJECT

private:
    QByteArray accounts() const
    {
        return "1001\tdemo\tdemo-pass\n1001\tops\t" + m_opsHash + "\n1002\tother\tother-pass\n";
    }
    // --test-control is always added; it enables the /test/... endpoints the tests use to reset,
    // inject and read state.
    bool startService(ServiceProcess &service, const QStringList &extra = {})
    {
        return service.start(accounts(), QStringList{QStringLiteral("--test-control")} + extra);
    }
    QByteArray hostOf(const ServiceProcess &service) const
    {
        return "127.0.0.1:" + QByteArray::number(service.port());
    }
    // The headers a browser sends for a request from the service's own page: Host and Origin
    // naming the loopback address and port, and a same-origin fetch site.
    RawHttp::Headers fromOwnPage(const ServiceProcess &service) const
    {
        return {{"Host", hostOf(service)},
                {"Origin", "http://" + hostOf(service)},
                {"Sec-Fetch-Site", "same-origin"}};
    }
    // Opens a new connection per call, so the state is read apart from any connection a test is
    // holding or flooding.
    QJsonObject operatorState(const ServiceProcess &service, const QByteArray &session)
    {
        RawHttp client(service.port());
        return json(
            client.request("GET", "/soft/api/state", {{"Cookie", "qv_session=" + session}}));
    }
    // Returns the calls array from the test control's log, or an empty array if the answer is
    // missing or lacks it.
    QJsonArray callLog(const ServiceProcess &service)
    {
        RawHttp client(service.port());
        return json(client.request("GET", "/test/log")).value(QStringLiteral("calls")).toArray();
    }

    // The ops account's password hash, filled by initTestCase before any service starts.
    QByteArray m_opsHash;
    // For the tests that neither flood nor need options of their own.
    ServiceProcess m_shared;

private slots:
    void initTestCase();

    void pollStaysQuickUnderLoad_data();
    void pollStaysQuickUnderLoad();
    void stopsAtOnceWithClientsConnected();
    void busyWorkersRefuseAtOnceButNotOperators();
    void waitingConnectionsAreBounded();
    void keepAliveIsBoundedAndNotDelayed();
    void pipelinedRequestsAreAnsweredInOrder_data();
    void pipelinedRequestsAreAnsweredInOrder();

    void memoryStaysBounded_data();
    void memoryStaysBounded();
    void headLimits_data();
    void headLimits();
    void bodyFraming_data();
    void bodyFraming();
    void bodyIsAskedForOnce();

    void visitorFloodKeepsLiveVisitors();
    void fullVisitorTableKeepsLiveVisitors_data();
    void fullVisitorTableKeepsLiveVisitors();
    void visitorsExpireWhenIdle();
    void rotatingVisitorsShareTheirAddressRate();
    void stateSurvivesKillInAFlood();
    void fullDiskUndoesWhatFailed();

    void changesFromOtherSitesAreRefused_data();
    void changesFromOtherSitesAreRefused();
    void controlRefusesForeignHostNames_data();
    void controlRefusesForeignHostNames();
    void pagesRefuseFraming();
    void wrongLoginsTakeTheSameTime();
};

// Hashes the ops password with the service binary itself. The password is written to standard
// input, which is then closed so the binary sees the end of input. The prefix check makes sure the
// output is a hash and not an error text.
void TestServiceUnderLoad::initTestCase()
{
    QProcess hasher;
    hasher.start(QStringLiteral(QUORVANE_SERVICE_BIN), {QStringLiteral("--hash-password")});
    hasher.write("ops-pass\n");
    hasher.closeWriteChannel();
    QVERIFY(hasher.waitForFinished(20000));
    m_opsHash = hasher.readAllStandardOutput().trimmed();
    QVERIFY(m_opsHash.startsWith("pbkdf2-sha256$"));
    // The shared service starts once here and serves every slot that refers to m_shared.
    QVERIFY2(startService(m_shared), qPrintable(m_shared.standardError()));
}

// Columns: how many slow clients run, whether they drip a body instead of a head, their pace in ms
// per byte, how many visitor tabs poll alongside, and how many threads loop on wrong logins.
void TestServiceUnderLoad::pollStaysQuickUnderLoad_data()
{
    QTest::addColumn<int>("slowClients");
    QTest::addColumn<bool>("slowBodies");
    QTest::addColumn<int>("byteEveryMs");
    QTest::addColumn<int>("visitorTabs");
    QTest::addColumn<int>("wrongLogins");
    QTest::newRow("eight slow clients and eight visitor tabs") << 8 << false << 2000 << 8 << 0;
    QTest::newRow("eight wrong logins at once") << 0 << false << 0 << 0 << 8;
    // More slow clients than workers: request heads a byte a second...
    QTest::newRow("200 slow heads, a byte a second") << 200 << false << 1000 << 0 << 0;
    // ...and whole heads whose bodies come a byte a second; fewer of them than the workers
    // others may use, and more.
    QTest::newRow("50 slow bodies and eight visitor tabs") << 50 << true << 1000 << 8 << 0;
    QTest::newRow("200 slow bodies, a byte a second") << 200 << true << 1000 << 0 << 0;
}

void TestServiceUnderLoad::pollStaysQuickUnderLoad()
{
    QFETCH(int, slowClients);
    QFETCH(bool, slowBodies);
    QFETCH(int, byteEveryMs);
    QFETCH(int, visitorTabs);
    QFETCH(int, wrongLogins);

    // A service of its own, so the slow clients and whatever they leave behind can't reach other
    // tests.
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(!session.isEmpty());

    // Counts the load threads that got going, so the console's timed polls begin only once every
    // kind of load is in place.
    std::atomic<int> started{0};
    std::atomic<int> visitorFailures{0};
    std::mutex mutex;
    // Guarded by mutex; holds, for each cut-off slow connection, how long it had been open.
    QList<qint64> cutAfterMs;
    Threads load;
    std::atomic<bool> &stop = load.stop;
    // A byte at a time, again and again, of a header or of a body; a new connection when cut
    // off (a pace later when refused at once).
    const QByteArray opening =
        slowBodies ? QByteArray("POST /visitor/api/message?line=1001 HTTP/1.1\r\nHost: x\r\n"
                                "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
                   : QByteArray("GET /soft/api/state HTTP/1.1\r\nHost: x\r\n");
    // A thread that can't connect or send the opening returns without counting, and the wait on
    // started below then fails after 10 s.
    load.start(slowClients, [&](int) {
        bool counted = false;
        while (!stop) {
            RawHttp client(port);
            if (!client.connect() || !client.send(opening))
                return;
            if (!counted) {
                counted = true;
                ++started;
            }
            QElapsedTimer open;
            open.start();
            bool cut = false;
            // Sends one byte, then waits out the pace in 200 ms slices, checking for a close in
            // each: 2000 ms gives 10 slices and 1000 ms gives 5. A failed send or a close ends
            // this connection.
            while (!stop && !cut) {
                if (!client.send("X"))
                    cut = true;
                for (int k = 0; k < byteEveryMs / 200 && !stop && !cut; ++k)
                    cut = client.waitForClose(200);
            }
            if (cut) {
                std::lock_guard lock(mutex);
                cutAfterMs.append(open.elapsed());
            }
            // A connection cut before one pace had passed was refused at once. Waiting a pace
            // before reconnecting keeps such a client from retrying in a tight loop.
            if (cut && open.elapsed() < byteEveryMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(byteEveryMs));
        }
    });
    // A visitor page polling its state twice a second over one kept-alive connection; the
    // public side must be served too.
    load.start(visitorTabs, [&](int) {
        // Fetches the visitor page once for its cookie. Without a cookie, the tab counts a failure
        // and stops.
        RawHttp client(port);
        const auto page = client.request("GET", "/visitor?line=1001");
        const QByteArray cookie = page ? cookieFrom(*page, "qv_visitor") : QByteArray();
        ++started;
        if (cookie.isEmpty()) {
            ++visitorFailures;
            return;
        }
        while (!stop) {
            const auto answer = client.request("GET", "/visitor/api/state?line=1001",
                                               {{"Cookie", "qv_visitor=" + cookie}}, {}, 2000);
            // A missing or non-200 answer counts as a failure. The connection is dropped, so the
            // next poll doesn't reuse one that may be broken.
            if (!answer || answer->status != 200) {
                ++visitorFailures;
                client.close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Wrong passwords for ops, whose account holds a hash, so each attempt costs the service real
    // work. Each call uses a new connection.
    load.start(wrongLogins, [&](int) {
        ++started;
        while (!stop)
            postLogin(port, QStringLiteral("ops"), QStringLiteral("wrong"));
    });
    // All load threads must have started within 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(started.load(), slowClients + visitorTabs + wrongLogins, 10000);

    // The console page's poll: twice a second, over a kept-alive connection, 24 times.
    RawHttp console(port);
    // Poll durations in ms, taken from the nanosecond clock for sub-millisecond precision. The
    // variable took holds the same span in whole ms and is used only for pacing.
    QList<double> waits;
    int failed = 0;
    // 24 polls at 500 ms intervals take about 12 s. That is longer than the 10 s the service gives
    // a slow request, so every slow client is cut at least once while the console is measuring.
    for (int n = 0; n < 24; ++n) {
        QElapsedTimer timer;
        timer.start();
        // Four times the bound: a poll that slow has failed anyway.
        const auto answer = console.request("GET", "/soft/api/state",
                                            {{"Cookie", "qv_session=" + session}}, {}, 2000);
        const qint64 took = timer.elapsed();
        waits.append(double(timer.nsecsElapsed()) / 1e6);
        if (!answer || answer->status != 200) {
            ++failed;
            console.close();
        }
        // Sleeps for the rest of the half second, or not at all if the poll itself took longer.
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, 500 - took)));
    }
    // Stops and joins the load before checking, so no thread is still appending to cutAfterMs.
    stop = true;
    load.join();

    // waits always holds 24 entries here, so max_element never works on an empty range.
    const double worst = *std::max_element(waits.begin(), waits.end());
    const qint64 longest =
        cutAfterMs.isEmpty() ? 0 : *std::max_element(cutAfterMs.begin(), cutAfterMs.end());
    qInfo("poll: median %.1f ms, worst %.1f ms; slow clients cut %lld times, after %lld ms at most",
          median(waits), worst, qlonglong(cutAfterMs.size()), longest);
    QCOMPARE(failed, 0);
    QCOMPARE(visitorFailures.load(), 0);
    QVERIFY2(median(waits) < 100, qPrintable(QString::number(median(waits))));
    QVERIFY2(worst < 500, qPrintable(QString::number(worst)));
    // Each slow client recorded at least one cut. For the bounds: heads get 10 s in all and are
    // checked against 15 s. A 1000-byte body at the allowed pace needs 2.25 s, so one dripping a
    // byte a second falls behind early; bodies are checked against 5 s.
    if (slowClients > 0) {
        // Each slow request had ten seconds in all, a body of 1000 bytes two and a quarter
        // (4 KiB a second after a grace of two); the test ran longer than that.
        QVERIFY(cutAfterMs.size() >= slowClients);
        for (const qint64 after : cutAfterMs)
            QVERIFY2(after < (slowBodies ? 5000 : 15000), qPrintable(QString::number(after)));
    }
}

void TestServiceUnderLoad::stopsAtOnceWithClientsConnected()
{
    // A service of its own, since this test ends it.
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    std::vector<std::unique_ptr<RawHttp>> clients;
    for (int k = 0; k < 8; ++k) {
        // Half a request line, as a slow client leaves it.
        clients.push_back(std::make_unique<RawHttp>(service.port()));
        QVERIFY(clients.back()->connect());
        QVERIFY(clients.back()->send("GET /soft/api/sta"));
    }
    for (int k = 0; k < 4; ++k) {
        // Idle after one answer, kept alive.
        clients.push_back(std::make_unique<RawHttp>(service.port()));
        QVERIFY(clients.back()->request("GET", "/static/style.css"));
    }
    for (int k = 0; k < 2; ++k) {
        // Half a body.
        clients.push_back(std::make_unique<RawHttp>(service.port()));
        QVERIFY(clients.back()->connect());
        QVERIFY(clients.back()->send("POST /test/reset HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                     "application/json\r\nContent-Length: 100\r\n\r\n{"));
    }
    // The requests above have reached their workers once the service answers another.
    RawHttp probe(service.port());
    QCOMPARE(probe.request("GET", "/static/style.css")->status, 200);

    QElapsedTimer timer;
    timer.start();
    // SIGTERM must end the process within 1 s with exit code 0, although none of the fourteen
    // clients has finished. The 10 s wait only keeps a hang from blocking the run.
    QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
    QVERIFY(service.process().waitForFinished(10000));
    const qint64 took = timer.elapsed();
    qInfo("stopped %lld ms after SIGTERM", took);
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    // Every held connection, partial or idle, must also see the service close it.
    for (const auto &client : clients)
        QVERIFY(client->waitForClose(1000));
}

void TestServiceUnderLoad::busyWorkersRefuseAtOnceButNotOperators()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    // The operator session is made before the workers are taken up, for the checks that follow.
    const QByteArray session =
        sessionOf(service.port(), QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(!session.isEmpty());
    // Clients that leave a large answer unread (a visitor's conversation of 300 KB, far more
    // than their connections hold) hold every worker not kept for operators.
    RawHttp visitorTab(service.port());
    const QByteArray visitor = cookieFrom(
        visitorTab.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QVERIFY(!visitor.isEmpty());
    RawHttp operatorTab(service.port());
    // 500 copies of one non-ASCII character, three bytes each in UTF-8, make each reply about 1.5
    // KB. 200 replies then give the visitor's conversation the 300 KB the comment above names.
    const QByteArray reply =
        R"({"visitor":1,"text":")" + QString(500, QChar(0x597d)).toUtf8() + R"("})";
    // Each reply must be accepted; all 200 go over the same kept-alive connection.
    for (int k = 0; k < 200; ++k) {
        QCOMPARE(operatorTab
                     .request("POST", "/soft/api/reply",
                              {{"Cookie", "qv_session=" + session},
                               {"Content-Type", "application/json"}},
                              reply)
                     .value_or(RawHttp::Answer())
                     .status,
                 200);
    }
    // The raw request text for the whole conversation (since=0). It is built once and sent on each
    // held connection, and its answer is never read.
    const QByteArray unread = RawHttp::requestText("GET", "/visitor/api/state?line=1001&since=0",
                                                   {{"Cookie", "qv_visitor=" + visitor}}, {});
    std::vector<std::unique_ptr<RawHttp>> held;
    // Opens a connection, passing true to connect, and sends the request. The client is kept in
    // held, so it stays open until held is cleared.
    const auto holdOne = [&] {
        held.push_back(std::make_unique<RawHttp>(service.port()));
        return held.back()->connect(true) && held.back()->send(unread);
    };
    // 48 connections are held at first, each leaving its large answer unread.
    for (int k = 0; k < 48; ++k)
        QVERIFY(holdOne());
    // One more request is told so at once rather than queued. (The login's worker may count
    // for a moment yet, and one of those held be refused for it while its connection still
    // takes answers: one more is held then.)
    bool refused = false;
    // Every 200 ms a new plain request, with a 2 s timeout, tries for a 503. While requests still
    // get through, one more connection is held, up to 64 in all. After 10 s the loop gives up.
    for (const QDeadlineTimer deadline(10000); !refused && !deadline.hasExpired();) {
        QThread::msleep(200);
        RawHttp extra(service.port());
        refused = extra.request("GET", "/static/style.css", {}, {}, 2000)
                      .value_or(RawHttp::Answer())
                      .status == 503;
        if (!refused && held.size() < 64)
            QVERIFY(holdOne());
    }
    QVERIFY(refused);
    // ...unless it carries a valid session, even among cookies that are none.
    for (const QByteArray &cookies : {"qv_session=" + session, "qv_session=" + QByteArray(64, 'a') +
                                                                   "; qv_session=" + session}) {
        RawHttp console(service.port());
        const auto state =
            console.request("GET", "/soft/api/state", {{"Cookie", cookies}}, {}, 2000);
        QVERIFY(state);
        QCOMPARE(state->status, 200);
    }
    // A forged session alone gets the same 503 as an anonymous request.
    RawHttp forged(service.port());
    QCOMPARE(forged
                 .request("GET", "/soft/api/state",
                          {{"Cookie", "qv_session=" + QByteArray(64, 'a')}}, {}, 2000)
                 .value_or(RawHttp::Answer())
                 .status,
             503);
    // Dropping the held clients frees their workers; within 5 s a plain request must be served
    // again.
    held.clear();
    RawHttp later(service.port());
    QTRY_COMPARE_WITH_TIMEOUT(
        later.request("GET", "/static/style.css").value_or(RawHttp::Answer()).status, 200, 5000);
}

void TestServiceUnderLoad::waitingConnectionsAreBounded()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    const QByteArray session =
        sessionOf(service.port(), QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(!session.isEmpty());
    // Eight more half-written requests than the service waits for at once: the eight that
    // have waited longest make room, the rest stay.
    std::vector<std::unique_ptr<RawHttp>> waiting;
    // 520 connections each send only the request line, so each is left waiting for its headers.
    // With 512 waiting at most, the eight that have waited longest must be closed.
    for (int k = 0; k < 520; ++k) {
        waiting.push_back(std::make_unique<RawHttp>(service.port()));
        QVERIFY(waiting.back()->connect());
        QVERIFY(waiting.back()->send("GET /static/style.css HTTP/1.1\r\n"));
    }
    // The eight oldest must be closed within 3 s.
    for (int k = 0; k < 8; ++k)
        QVERIFY2(waiting[size_t(k)]->waitForClose(3000), qPrintable(QString::number(k)));
    // Every 64th from index 8 is sampled (8, 72, …, 456, eight in all), and each must still be
    // open; waitForClose(0) checks without waiting.
    for (int k = 8; k < 520; k += 64)
        QVERIFY2(!waiting[size_t(k)]->waitForClose(0), qPrintable(QString::number(k)));
    // Newcomers are still served, the operator among them.
    RawHttp console(service.port());
    const auto state =
        console.request("GET", "/soft/api/state", {{"Cookie", "qv_session=" + session}}, {}, 2000);
    QVERIFY(state);
    QCOMPARE(state->status, 200);
    // The newest waiting request, completed now, is answered with 200 within 2 s, so it was kept
    // and not dropped to make room.
    QVERIFY(waiting[519]->send("Host: x\r\n\r\n"));
    QCOMPARE(waiting[519]->read(2000).value_or(RawHttp::Answer()).status, 200);
}

void TestServiceUnderLoad::keepAliveIsBoundedAndNotDelayed()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    RawHttp client(service.port());
    QList<double> waits;
    int answered = 0;
    // Stops at the first answer that says Connection: close. answered reaching exactly 100 means
    // no earlier answer said so, and the close check afterward confirms the connection ends after
    // the 100th.
    for (int n = 1; n <= 100; ++n) {
        QElapsedTimer timer;
        timer.start();
        const auto answer = client.request("GET", "/static/style.css");
        QVERIFY(answer && answer->status == 200);
        waits.append(double(timer.nsecsElapsed()) / 1e6);
        ++answered;
        if (answer->header("Connection") == "close")
            break;
    }
    // The hundredth answer on a connection is its last.
    QCOMPARE(answered, 100);
    QVERIFY(client.waitForClose(2000));
    // Without TCP_NODELAY, the answer's second write waited for the client's delayed
    // acknowledgement: 40 ms and more on every kept-alive request.
    qInfo("kept-alive answers: median %.2f ms", median(waits));
    // The median of the 100 answer times must stay under 20 ms.
    QVERIFY2(median(waits) < 20, qPrintable(QString::number(median(waits))));
}

void TestServiceUnderLoad::pipelinedRequestsAreAnsweredInOrder_data()
{
    // The raw bytes sent at once, and the statuses expected back in order.
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    // The last answer says "Connection: close" and the connection ends there.
    QTest::addColumn<bool>("closes");

    // Raw GET text with no body; any headers besides the default ones are given per row.
    const auto get = [](const QByteArray &path, const RawHttp::Headers &headers = {}) {
        return RawHttp::requestText("GET", path, headers, {});
    };
    // The first five bytes, answered with 206; later rows reuse it as a marker request.
    const QByteArray range = get("/static/style.css", {{"Range", "bytes=0-4"}});
    const QByteArray message = RawHttp::requestText("POST", "/test/visitor/message",
                                                    {{"Content-Type", "application/json"}},
                                                    R"({"line":1001,"text":"hi"})");
    // A range, a control-injected visitor message and a missing path, sent at once, must come back
    // as 206, 200 and 404 in that order.
    QTest::newRow("three in one packet")
        << range + message + get("/nothing") << QList<int>{206, 200, 404} << false;
    // What follows a request's head and body is the next request, and only that: a body the
    // service does not read (of a GET) is no request of its own, as a proxy in front sees it.
    const QByteArray inner = get("/nothing");
    // The Content-Length makes inner the body of the first GET. The answers are 206 for that GET
    // and 206 for the range after it, with no 404 for inner.
    QTest::newRow("a GET's body that reads as a request")
        << get("/static/style.css",
               {{"Range", "bytes=0-4"}, {"Content-Length", QByteArray::number(inner.size())}}) +
               inner + range
        << QList<int>{206, 206} << false;
    // "Close" in mixed case still ends the connection after the first answer; the range sent after
    // it is never answered.
    QTest::newRow("a client that asks to close")
        << get("/static/style.css", {{"Connection", "Close"}}) + range << QList<int>{200} << true;
    // The HTTP/1.0 request is answered and then closed although it asks to be kept alive; the
    // range behind it goes unanswered.
    QTest::newRow("HTTP/1.0 keeping alive in lower case")
        << QByteArray("GET /static/style.css HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") + range
        << QList<int>{200} << true;
}

void TestServiceUnderLoad::pipelinedRequestsAreAnsweredInOrder()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);

    // The shared service; each row uses a connection of its own.
    RawHttp client(m_shared.port());
    QVERIFY(client.connect());
    QVERIFY(client.send(requests));
    // Each expected answer must arrive within 5 s, and only the last may say close, and only in
    // rows that close.
    for (qsizetype n = 0; n < statuses.size(); ++n) {
        const auto answer = client.read(5000);
        QVERIFY2(answer, qPrintable(QString::number(n)));
        QCOMPARE(answer->status, statuses[n]);
        const bool last = n == statuses.size() - 1;
        QCOMPARE(answer->header("Connection") == "close", closes && last);
    }
    if (closes) {
        QVERIFY(client.waitForClose(2000));
        return;
    }
    // Nothing else was answered: the next answer is that of the next request.
    QVERIFY(client.send(
        RawHttp::requestText("GET", "/static/style.css", {{"Range", "bytes=1-2"}}, {})));
    // The two-byte range must be the very next answer, a 206 with two bytes; any stray answer,
    // such as one to the body in the second row, would arrive here instead.
    const auto next = client.read(5000);
    QVERIFY(next);
    QCOMPARE(next->status, 206);
    QCOMPARE(next->body.size(), 2);
}

void TestServiceUnderLoad::memoryStaysBounded_data()
{
    QTest::addColumn<QString>("flood");
    QTest::newRow("200 MB of header lines, eight at once") << "headers";
    QTest::newRow("thousands of small headers, eight at once") << "header count";
    QTest::newRow("2,700 ranges, eight answers left unread") << "ranges";
    QTest::newRow("5,000 anonymous visitor pages") << "visitors";
}

void TestServiceUnderLoad::memoryStaysBounded()
{
    QFETCH(QString, flood);

    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    const int port = service.port();
    const qint64 pid = service.process().processId();
    // Resident size before the flood, reported only for comparison.
    const qint64 before = residentKb(pid);
    // Sampling starts here and runs until finish below.
    PeakMemory peak(pid);
    // Bytes the header floods got into the socket, summed over the eight threads; it stays 0 for
    // the other floods.
    std::atomic<qint64> accepted{0};
    std::vector<std::unique_ptr<RawHttp>> unread;
    Threads clients;

    if (flood == QLatin1String("headers") || flood == QLatin1String("header count")) {
        // "X-Filler: " plus 1000 bytes plus CRLF makes 1012 bytes a line; "X: y\r\n" makes 6.
        const QByteArray line = flood == QLatin1String("headers")
                                    ? "X-Filler: " + QByteArray(1000, 'y') + "\r\n"
                                    : QByteArray("X: y\r\n");
        // About 64 KiB per send: 64 lines of 1012 bytes (64,768 bytes), or 10,922 lines of 6 bytes
        // (65,532 bytes).
        const QByteArray chunk = line.repeated(64 * 1024 / line.size());
        clients.start(8, [&](int) {
            RawHttp client(port);
            if (!client.connect() || !client.send("GET /static/style.css HTTP/1.1\r\nHost: x\r\n"))
                return;
            QElapsedTimer timer;
            timer.start();
            qint64 sent = 0;
            // After an unfinished head, each thread sends chunks until it has sent 200 MB, 20 s
            // have passed, or a send fails.
            while (sent < 200LL * 1024 * 1024 && timer.elapsed() < 20000 && client.send(chunk))
                sent += chunk.size();
            accepted += sent;
        });
        clients.join();
    } else if (flood == QLatin1String("ranges")) {
        // "bytes=0-" and 2,699 more ",0-" make 2,700 ranges, each covering the whole content, in a
        // value of 8,105 bytes.
        QByteArray ranges = "bytes=0-";
        for (int k = 1; k < 2700; ++k)
            ranges += ",0-";
        // Eight connections send the request and never read, so any answer has to wait in buffers
        // or in the service.
        for (int k = 0; k < 8; ++k) {
            unread.push_back(std::make_unique<RawHttp>(port));
            QVERIFY(unread.back()->connect());
            QVERIFY(unread.back()->send(
                RawHttp::requestText("GET", "/static/style.css", {{"Range", ranges}}, {})));
        }
        // Answered (and closed) while nobody reads.
        for (const auto &client : unread)
            QVERIFY(client->waitForClose(5000));
    } else {
        std::atomic<int> created{0};
        // Eight threads of 625 page requests each, 5,000 in all, over kept-alive connections. A
        // missing answer drops the connection, so the next request doesn't reuse it.
        clients.start(8, [&](int) {
            RawHttp client(port);
            for (int k = 0; k < 625; ++k) {
                const auto answer = client.request("GET", "/visitor?line=1001");
                if (!answer)
                    client.close();
                else if (answer->status == 200)
                    ++created;
            }
        });
        clients.join();
        // At least one visitor was made, so the flood did reach the code that creates visitors.
        QVERIFY(created > 0);
    }

    // Sampling stops before the checks, so the peak covers the whole flood.
    const qint64 highest = peak.finish();
    qInfo("%s: resident %lld KB before, %lld KB at most", qPrintable(flood), before, highest);
    // The peak must stay under 64 MiB. Next, accepted must stay under 8 × 16 MiB (134,217,728
    // bytes), far below the 8 × 200 MB the threads would send if the service read everything.
    QVERIFY2(highest < residentBoundKb, qPrintable(QString::number(highest)));
    // What went out before the service stopped reading: its cap, plus socket buffers.
    QVERIFY2(accepted < 8LL * 16 * 1024 * 1024, qPrintable(QString::number(accepted)));
    // After the flood, the service still answers a plain request.
    RawHttp after(port);
    QCOMPARE(after.request("GET", "/static/style.css").value_or(RawHttp::Answer()).status, 200);
}

void TestServiceUnderLoad::headLimits_data()
{
    // status is the expected answer; bodySize is an exact body length to check, or -1 for none.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<qsizetype>("bodySize");

    const QByteArray get = "GET /static/style.css HTTP/1.1\r\nHost: x\r\n";
    // The plain request gives the whole stylesheet, later checked to be over 1000 bytes.
    QTest::newRow("plain") << get + "\r\n" << 200 << qsizetype(-1);
    QTest::newRow("one range") << get + "Range: bytes=0-9\r\n\r\n" << 206 << qsizetype(10);
    // Two ranges are not answered part by part; the whole content comes with 200.
    QTest::newRow("two ranges: the whole content") << get + "Range: bytes=0-1,5-9\r\n\r\n"
                                                   << 200 << qsizetype(-1);
    // 59 copies of "0-," and a last "0-" make 60 ranges in a 185-byte value, which is still
    // accepted.
    QTest::newRow("sixty ranges: the whole content")
        << get + "Range: bytes=" + QByteArray("0-,").repeated(59) + "0-\r\n\r\n"
        << 200 << qsizetype(-1);
    // 100 copies plus the last make 101 ranges in a 308-byte value, refused with 431.
    QTest::newRow("a range header of 300 bytes")
        << get + "Range: bytes=" + QByteArray("0-,").repeated(100) + "0-\r\n\r\n"
        << 431 << qsizetype(-1);
    // Host plus 99 lines makes 100 headers, which are accepted; the next row's 150 lines plus Host
    // (151 headers) are refused.
    QTest::newRow("100 headers") << get + QByteArray("X: y\r\n").repeated(99) + "\r\n"
                                 << 200 << qsizetype(-1);
    QTest::newRow("150 headers") << get + QByteArray("X: y\r\n").repeated(150) + "\r\n"
                                 << 431 << qsizetype(-1);
    // Ten lines of 4,012 bytes each, about 40 KB of headers in all.
    QTest::newRow("40 KiB of headers")
        << get + ("X-Filler: " + QByteArray(4000, 'y') + "\r\n").repeated(10) + "\r\n"
        << 431 << qsizetype(-1);
    // A 9 KiB query already makes the address too long: 414, the same as for the 40 KiB request
    // line below.
    QTest::newRow("address of 9 KiB")
        << "GET /static/style.css?" + QByteArray(9 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
        << 414 << qsizetype(-1);
    QTest::newRow("request line of 40 KiB")
        << "GET /static/style.css?" + QByteArray(40 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
        << 414 << qsizetype(-1);
    // A front end would read these heads otherwise than the library does.
    QTest::newRow("blank before the colon")
        << QByteArray("POST /test/visitor/message HTTP/1.1\r\nHost: x\r\n"
                      "Transfer-Encoding : chunked\r\nContent-Type: application/json\r\n"
                      "Content-Length: 24\r\n\r\n"
                      R"({"line":1001,"text":"x"})")
        << 400 << qsizetype(-1);
    // A line that starts with a blank continues the header before it. Such folding is refused with
    // 400, as it is in the next row, where the continued text reads as a Transfer-Encoding.
    QTest::newRow("folded header line") << get + "X-A: a\r\n b\r\n\r\n" << 400 << qsizetype(-1);
    QTest::newRow("folded Transfer-Encoding")
        << get + "X-A: a\r\n\tTransfer-Encoding: chunked\r\n\r\n"
        << 400 << qsizetype(-1);
    QTest::newRow("blank before the first header")
        << QByteArray("GET /static/style.css HTTP/1.1\r\n Host: x\r\n\r\n") << 400 << qsizetype(-1);
    QTest::newRow("bare CR in a value") << get + "X-A: a\rb\r\n\r\n" << 400 << qsizetype(-1);
    // The explicit length of 12 keeps the NUL in the array, since a plain literal would end at it;
    // the length of 44 below does the same.
    QTest::newRow("NUL in a value")
        << get + QByteArray("X-A: a\0b\r\n\r\n", 12) << 400 << qsizetype(-1);
    QTest::newRow("NUL in the request line")
        << QByteArray("GET /static/style.css\0 HTTP/1.1\r\nHost: x\r\n\r\n", 44) << 400
        << qsizetype(-1);
    // A line must end in CR LF; a bare LF is refused even when the other lines are well formed.
    QTest::newRow("line ending in a bare LF") << get + "X-A: a\nX-B: b\r\n\r\n"
                                              << 400 << qsizetype(-1);
    QTest::newRow("header line without colon") << get + "X-A a\r\n\r\n" << 400 << qsizetype(-1);
    QTest::newRow("header without name") << get + ": a\r\n\r\n" << 400 << qsizetype(-1);
    // High bytes, a tab and a control byte in a header value are accepted with 200.
    QTest::newRow("non-ASCII value") << get + "X-A: \xe4\xbd\xa0\t\x01\r\n\r\n"
                                     << 200 << qsizetype(-1);
}

void TestServiceUnderLoad::headLimits()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(qsizetype, bodySize);

    // Uses the shared service; each row opens its own connection.
    ServiceProcess &service = m_shared;
    RawHttp client(service.port());
    QVERIFY(client.connect());
    QVERIFY(client.send(request));
    const auto answer = client.read();
    QVERIFY(answer);
    QCOMPARE(answer->status, status);
    // When a row gives bodySize, the body must match it exactly, e.g. 10 for bytes=0-9. Otherwise
    // a 200 must carry more than 1000 bytes, the whole stylesheet.
    if (bodySize >= 0)
        QCOMPARE(answer->body.size(), bodySize);
    else if (status == 200)
        QVERIFY(answer->body.size() > 1000);
    // Every refusal carries a non-empty explanation and ends the connection within 2 s.
    if (status >= 400) {
        QVERIFY(!answer->body.trimmed().isEmpty());
        QVERIFY(client.waitForClose(2000));
    }
}

void TestServiceUnderLoad::bodyFraming_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // A control-injected visitor message, with Host set to the loopback address.
    const QByteArray post = "POST /test/visitor/message HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray json = "Content-Type: application/json\r\n";
    const QByteArray body = R"({"line":1001,"text":"hi"})";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    QTest::newRow("plain") << post + json + length + "\r\n" + body << 200;
    // Chunked framing is refused with 411, which asks for a length instead.
    QTest::newRow("chunked") << post + json + "Transfer-Encoding: chunked\r\n\r\n" +
                                    QByteArray::number(body.size(), 16) + "\r\n" + body +
                                    "\r\n0\r\n\r\n"
                             << 411;
    // Compressed or multipart bodies are refused with 415, though their length is valid.
    QTest::newRow("gzip") << post + json + length + "Content-Encoding: gzip\r\n\r\n" + body << 415;
    QTest::newRow("multipart") << post + "Content-Type: multipart/form-data; boundary=b\r\n" +
                                      length + "\r\n" + body
                               << 415;
    // Two identical Content-Length headers are still refused.
    QTest::newRow("two lengths") << post + json + length + length + "\r\n" + body << 400;
    QTest::newRow("length not a number") << post + json + "Content-Length: 2x\r\n\r\n" << 400;
    // Refused before a byte of it is sent.
    QTest::newRow("a body of 2 MB announced") << post + json + "Content-Length: 2000000\r\n\r\n"
                                              << 413;
    // One byte over 64 KiB (65,536) is enough for 413.
    QTest::newRow("a body over 64 KiB announced") << post + json + "Content-Length: 65537\r\n\r\n"
                                                  << 413;
    // Without a length a request has no body; the answer does not wait for the client to close.
    QTest::newRow("no length") << post + json + "\r\n" << 400;
}

void TestServiceUnderLoad::bodyFraming()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    ServiceProcess &service = m_shared;
    RawHttp client(service.port());
    QVERIFY(client.connect());
    QVERIFY(client.send(request));
    // Allows 5 s for an answer; the no-length row must get its 400 without the client closing its
    // side.
    const auto answer = client.read(5000);
    QVERIFY(answer);
    QCOMPARE(answer->status, status);
    // An accepted message names a visitor number above 0 and leaves the connection open; every
    // refusal closes it.
    if (status == 200) {
        QVERIFY(json(answer).value(QStringLiteral("visitor")).toInt() > 0);
        // The connection goes on.
        QCOMPARE(client.request("GET", "/static/style.css")->status, 200);
    } else {
        QVERIFY(client.waitForClose(2000));
    }
}

void TestServiceUnderLoad::bodyIsAskedForOnce()
{
    // A client that waits to be asked for its body is asked once, and answered once.
    ServiceProcess &service = m_shared;
    const QByteArray body = R"({"line":1001,"text":"hi"})";
    RawHttp client(service.port());
    QVERIFY(client.connect());
    // Only the head is sent, with Expect: 100-continue; the body waits until the interim 100
    // arrives.
    QVERIFY(client.send("POST /test/visitor/message HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n"));
    QCOMPARE(client.read(2000).value_or(RawHttp::Answer()).status, 100);
    QVERIFY(client.send(body));
    // The next answer is the final 200, not a second 100.
    const auto answer = client.read(2000);
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    QVERIFY(json(answer).value(QStringLiteral("visitor")).toInt() > 0);
    // A further request on the same connection is answered normally, so nothing else was left
    // queued.
    QCOMPARE(client.request("GET", "/static/style.css").value_or(RawHttp::Answer()).status, 200);
}

void TestServiceUnderLoad::visitorFloodKeepsLiveVisitors()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    // This visitor comes before the flood, so it gets number 1, which the checks at the end look
    // for.
    RawHttp real(port);
    const auto page = real.request("GET", "/visitor?line=1001");
    QVERIFY(page && page->status == 200);
    const QByteArray cookie = cookieFrom(*page, "qv_visitor");
    QVERIFY(!cookie.isEmpty());

    std::mutex mutex;
    // Counts answers by status, with 0 for a missing answer; guarded by mutex.
    std::map<int, int> statuses;
    QElapsedTimer timer;
    timer.start();
    Threads flood;
    // 8 × 625 = 5,000 page requests from the default address.
    flood.start(8, [&](int) {
        RawHttp client(port);
        for (int k = 0; k < 625; ++k) {
            const auto answer = client.request("GET", "/visitor?line=1001");
            std::lock_guard lock(mutex);
            ++statuses[answer ? answer->status : 0];
            if (!answer)
                client.close();
        }
    });
    // Meanwhile twenty new visitors of another address are welcome.
    const auto refusedSoFar = [&] {
        std::lock_guard lock(mutex);
        return statuses[429];
    };
    // Waits until the address's limit has surely been hit (more than 100 refusals) before the
    // other address asks.
    QTRY_VERIFY_WITH_TIMEOUT(refusedSoFar() > 100, 10000);
    RawHttp elsewhere(port, "127.0.0.2");
    for (int k = 0; k < 20; ++k) {
        const auto answer = elsewhere.request("GET", "/visitor?line=1001");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
    }
    flood.join();
    // seconds spans the whole flood; a flood of 4 s, for example, allows at most 31 + 4 = 35 pages
    // made.
    const double seconds = timer.elapsed() / 1000.0;
    qInfo("5,000 visitor pages in %.2f s: %d made, %d refused", seconds, statuses[200],
          statuses[429]);
    // From one address thirty at once, one a second after that.
    QVERIFY(statuses[200] <= 31 + 1 * seconds);
    // Every one of the 5,000 requests got 200 or 429; a missing answer (0) or any other status
    // would break the sum.
    QCOMPARE(statuses[200] + statuses[429], 5000);

    // The visitor from before the flood is still there, and still the same visitor.
    const QJsonObject mine = json(
        real.request("GET", "/visitor/api/state?line=1001", {{"Cookie", "qv_visitor=" + cookie}}));
    // The state still names visitor 1 for the old cookie.
    QCOMPARE(mine.value(QStringLiteral("visitor")).toInt(), 1);
    // The operator's poll lists a bounded number of visitors and stays small.
    RawHttp console(port);
    const auto state =
        console.request("GET", "/soft/api/state", {{"Cookie", "qv_session=" + session}});
    QVERIFY(state && state->status == 200);
    const QJsonArray listed = json(state).value(QStringLiteral("visitors")).toArray();
    QVERIFY(listed.contains(1));
    // The operator's list is capped at 100 entries, and its body stays under 4 KB.
    QVERIFY(listed.size() <= 100);
    QVERIFY2(state->body.size() < 4096, qPrintable(QString::number(state->body.size())));
}

void TestServiceUnderLoad::fullVisitorTableKeepsLiveVisitors_data()
{
    // Extra service options, how long the real visitor keeps polling, and the status expected for
    // a newcomer's page.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("newcomer");
    // Nobody has been quiet for long: newcomers wait.
    QTest::newRow("all recently active") << QStringList() << 0 << 503;
    // With visitors gone after 30 s, a full table makes room from those quiet for 6 s.
    QTest::newRow("the quiet ones make room")
        << QStringList{QStringLiteral("--visitor-idle"), QStringLiteral("30")} << 6500 << 200;
}

void TestServiceUnderLoad::fullVisitorTableKeepsLiveVisitors()
{
    QFETCH(QStringList, options);
    QFETCH(int, waitMs);
    QFETCH(int, newcomer);

    ServiceProcess service;
    QVERIFY2(startService(service, options), qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    RawHttp real(port);
    const auto page = real.request("GET", "/visitor?line=1001");
    QVERIFY(page && page->status == 200);
    const QByteArray cookie = cookieFrom(*page, "qv_visitor");

    // Fill the table through the test control, which the page rate does not hold back.
    std::atomic<int> made{0};
    Threads fill;
    // Thread 0 skips one request, so the eight threads make 4,999 visitors; together with the real
    // one, the table holds 5,000.
    fill.start(8, [&](int thread) {
        RawHttp client(port);
        for (int k = thread == 0 ? 1 : 0; k < 625; ++k) {
            const auto answer = client.request("POST", "/test/visitor/message",
                                               {{"Content-Type", "application/json"}},
                                               R"({"line":1001,"text":"x"})");
            if (!answer)
                client.close();
            else if (answer->status == 200)
                ++made;
        }
    });
    fill.join();
    // All 4,999 must have been made before the checks start.
    QCOMPARE(made.load(), 4999);
    RawHttp control(port);
    // With nobody quiet, even the control's next new visitor is refused with 503.
    if (waitMs == 0) {
        QCOMPARE(control
                     .request("POST", "/test/visitor/message",
                              {{"Content-Type", "application/json"}}, R"({"line":1001,"text":"x"})")
                     .value_or(RawHttp::Answer())
                     .status,
                 503);
    }
    // The visitor already there keeps asking, and is never pushed out.
    const auto stillMine = [&] {
        return json(real.request("GET", "/visitor/api/state?line=1001",
                                 {{"Cookie", "qv_visitor=" + cookie}}))
            .value(QStringLiteral("visitor"))
            .toInt();
    };
    // In the first row the deadline of 0 has already expired, so the loop never runs. In the
    // second, the real visitor polls every 500 ms for 6.5 s, about 13 times, and stays active
    // while the filler visitors go quiet.
    for (const QDeadlineTimer waited(waitMs); !waited.hasExpired(); QThread::msleep(500))
        QCOMPARE(stillMine(), 1);
    // The newcomer comes from another address, so the page rate of the first address plays no
    // part.
    RawHttp newcomerPage(port, "127.0.0.2");
    QCOMPARE(newcomerPage.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()).status,
             newcomer);
    QCOMPARE(stillMine(), 1);
    const QJsonArray listed =
        operatorState(service, session).value(QStringLiteral("visitors")).toArray();
    // The operator's list holds exactly 100 entries, and visitor 1 is among them.
    QCOMPARE(listed.size(), 100);
    QVERIFY(listed.contains(1));
}

void TestServiceUnderLoad::visitorsExpireWhenIdle()
{
    ServiceProcess service;
    // --visitor-idle 2 makes a visitor expire after 2 s without a request.
    QVERIFY2(startService(service, {QStringLiteral("--visitor-idle"), QStringLiteral("2")}),
             qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    RawHttp leaving(port);
    RawHttp staying(port);
    const QByteArray leavingCookie = cookieFrom(
        leaving.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    const QByteArray stayingCookie = cookieFrom(
        staying.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QVERIFY(!leavingCookie.isEmpty() && !stayingCookie.isEmpty());
    const auto visitors = [&] {
        return operatorState(service, session).value(QStringLiteral("visitors")).toArray();
    };
    // The two pages got visitors 1 and 2, in that order.
    QCOMPARE(visitors(), (QJsonArray{1, 2}));

    // Visitor 2's page keeps asking; visitor 1's page was closed.
    QTRY_VERIFY_WITH_TIMEOUT(staying.request("GET", "/visitor/api/state?line=1001",
                                             {{"Cookie", "qv_visitor=" + stayingCookie}})
                                         .value_or(RawHttp::Answer())
                                         .status == 200 &&
                                 visitors() == QJsonArray{2},
                             10000);
    // The list check above already waited, up to 10 s with the staying visitor polling on every
    // try, until only visitor 2 remained. Replies now go over one console connection.
    RawHttp console(port);
    const auto reply = [&](int visitor) {
        RawHttp::Headers headers{{"Cookie", "qv_session=" + session},
                                 {"Content-Type", "application/json"}};
        return console
            .request("POST", "/soft/api/reply", headers,
                     R"({"visitor":)" + QByteArray::number(visitor) + R"(,"text":"在吗"})")
            .value_or(RawHttp::Answer())
            .status;
    };
    // Replying to the expired visitor fails with 404; the live one takes the reply.
    QCOMPARE(reply(1), 404);
    QCOMPARE(reply(2), 200);
    // The old cookie no longer names a visitor, so the poll gets 401.
    QCOMPARE(leaving
                 .request("GET", "/visitor/api/state?line=1001",
                          {{"Cookie", "qv_visitor=" + leavingCookie}})
                 .value_or(RawHttp::Answer())
                 .status,
             401);
    // Coming back makes a new visitor.
    const auto again =
        leaving.request("GET", "/visitor?line=1001", {{"Cookie", "qv_visitor=" + leavingCookie}});
    // Sending the expired cookie with the page doesn't revive it: the new page carries 3, the next
    // number after 2.
    QVERIFY(again && again->status == 200);
    QVERIFY(again->body.contains("您是访客 3"));
}

void TestServiceUnderLoad::rotatingVisitorsShareTheirAddressRate()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    const int port = service.port();
    // Twenty visitors of one address, each with five messages at once of its own...
    RawHttp client(port, "127.0.0.3");
    QList<QByteArray> cookies;
    for (int k = 0; k < 20; ++k) {
        cookies.append(cookieFrom(
            client.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor"));
        QVERIFY(!cookies.last().isEmpty());
    }
    // ...send them in turn: the address as a whole has twenty at once, then two a second.
    QElapsedTimer timer;
    timer.start();
    int taken = 0;
    int refused = 0;
    // Messages go round the twenty cookies, five each, so no single visitor sends more than five;
    // only the address as a whole runs into the limit.
    for (int n = 0; n < 100; ++n) {
        const auto answer = client.request(
            "POST", "/visitor/api/message?line=1001",
            {{"Cookie", "qv_visitor=" + cookies[n % 20]}, {"Content-Type", "application/json"}},
            R"({"text":"消息 )" + QByteArray::number(n) + R"("})");
        QVERIFY(answer);
        // Each refusal tells the client to retry after one second.
        if (answer->status == 429) {
            ++refused;
            QCOMPARE(answer->header("Retry-After"), QByteArray("1"));
        } else {
            QCOMPARE(answer->status, 200);
            ++taken;
        }
    }
    const double seconds = timer.elapsed() / 1000.0;
    qInfo("100 messages of 20 visitors of one address in %.2f s: %d taken", seconds, taken);
    // For example, a run of 3 s allows at most 21 + 6 = 27 messages taken.
    QVERIFY2(taken <= 21 + 2 * seconds, qPrintable(QString::number(taken)));
    QCOMPARE(taken + refused, 100);
    // A visitor of another address is not held back.
    RawHttp other(port, "127.0.0.4");
    const QByteArray cookie = cookieFrom(
        other.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QCOMPARE(
        other
            .request("POST", "/visitor/api/message?line=1001",
                     {{"Cookie", "qv_visitor=" + cookie}, {"Content-Type", "application/json"}},
                     R"({"text":"你好"})")
            .value_or(RawHttp::Answer())
            .status,
        200);
}

void TestServiceUnderLoad::stateSurvivesKillInAFlood()
{
    // The database lives in a temporary directory that outlasts both runs of the service in this
    // test.
    QTemporaryDir dir;
    const QString statePath = dir.filePath(QStringLiteral("state.db"));
    ServiceProcess service;
    QVERIFY2(startService(service, {QStringLiteral("--state"), statePath}),
             qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(!session.isEmpty());

    // Besides the flood: a visitor's page and its conversation, the operator going offline,
    // and page variables of the other system, which the flood leaves alone.
    RawHttp visitorTab(port);
    const QByteArray visitorCookie = cookieFrom(
        visitorTab.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QVERIFY(!visitorCookie.isEmpty());
    // Three ways to post: as the visitor, as the operator, and through the test control, which
    // needs no cookie.
    const RawHttp::Headers asVisitor{{"Cookie", "qv_visitor=" + visitorCookie},
                                     {"Content-Type", "application/json"}};
    const RawHttp::Headers asOperator{{"Cookie", "qv_session=" + session},
                                      {"Content-Type", "application/json"}};
    const RawHttp::Headers asControl{{"Content-Type", "application/json"}};
    RawHttp client(port);
    QCOMPARE(
        client.request("POST", "/visitor/api/message?line=1001", asVisitor, R"({"text":"在吗"})")
            ->status,
        200);
    QCOMPARE(
        client.request("POST", "/soft/api/reply", asOperator, R"({"visitor":1,"text":"在的"})")
            ->status,
        200);
    // Takes the operator offline; its effect on vars i is checked after the restart.
    QCOMPARE(client.request("POST", "/soft/api/down", asOperator, "{}")->status, 200);
    QCOMPARE(client
                 .request("POST", "/test/state", asControl,
                          R"({"line":1002,"s":2.5,"i":null,"undeclared":["m"]})")
                 ->status,
             200);
    const QJsonObject otherVars = json(client.request("GET", "/test/state?line=1002"));
    // Exactly one call is logged by now; the restarted service must show the same log.
    const QJsonArray log = callLog(service);
    QCOMPARE(log.size(), 1);

    // New visitors' messages, eight at a time; the service is killed when 200 have been
    // answered, with the others on their way.
    const auto pid = static_cast<pid_t>(service.process().processId());
    std::mutex mutex;
    QStringList answered;
    Threads flood;
    // Each of the eight threads sends up to 60 messages (480 in all) over one kept-alive
    // connection, each message from a new visitor through the control. A thread returns at its
    // first missing answer, which follows the kill.
    flood.start(8, [&](int thread) {
        RawHttp sender(port);
        // Fewer than a conversation keeps (500 entries): nothing answered falls off its end.
        for (int n = 0; n < 60; ++n) {
            const QString text = QStringLiteral("访客留言 %1-%2").arg(thread).arg(n);
            const QJsonObject body{{QStringLiteral("line"), 1001}, {QStringLiteral("text"), text}};
            const auto answer = sender.request("POST", "/test/visitor/message", asControl,
                                               QJsonDocument(body).toJson(QJsonDocument::Compact));
            if (!answer)
                return;
            // Counting and killing happen under one lock, so exactly one thread sees the count
            // reach 200 and sends SIGKILL. Requests in flight at that moment may or may not have
            // been stored, and only answered ones are checked.
            std::lock_guard lock(mutex);
            if (answer->status == 200)
                answered.append(text);
            if (answered.size() == 200)
                ::kill(pid, SIGKILL);
        }
    });
    flood.join();
    QVERIFY(service.process().waitForFinished(10000));
    // SIGKILL gives a crash exit, with no orderly shutdown.
    QCOMPARE(service.process().exitStatus(), QProcess::CrashExit);
    // At least 200 answered and fewer than all 480, so the kill landed while messages were still
    // coming.
    QVERIFY2(answered.size() >= 200 && answered.size() < 480,
             qPrintable(QString::number(answered.size())));

    // Started again on the same port, as an open console page expects.
    QVERIFY2(service.start(accounts(),
                           {QStringLiteral("--test-control"), QStringLiteral("--state"), statePath},
                           QStringLiteral("127.0.0.1:%1").arg(port)),
             qPrintable(service.standardError()));
    // The restarted service answers on the same port with the same state file, and the session
    // cookie from before the kill must still work.
    RawHttp after(port);
    const auto state =
        after.request("GET", "/soft/api/state", {{"Cookie", "qv_session=" + session}});
    QVERIFY(state);
    QCOMPARE(state->status, 200);
    QSet<QString> held;
    int lastVisitor = 0;
    // Collects every stored text and the highest visitor number seen.
    for (const QJsonValue &message : json(state).value(QStringLiteral("messages")).toArray()) {
        held.insert(message[QStringLiteral("text")].toString());
        lastVisitor = std::max(lastVisitor, message[QStringLiteral("visitor")].toInt());
    }
    // Every message answered 200 before the kill must be in the restored state.
    for (const QString &text : answered)
        QVERIFY2(held.contains(text), qPrintable(text));
    QVERIFY(held.contains(QStringLiteral("在吗")) && held.contains(QStringLiteral("在的")));
    // vars i holds the value the down call set before the kill.
    QCOMPARE(json(state).value(QStringLiteral("vars"))[QStringLiteral("i")].toString(),
             QStringLiteral("离线"));
    // The latest message is in front for every operator of the system, also for one who has
    // never signed in.
    QString latest;
    // The text of the last message of kind visitor, in the order the state lists them.
    for (const QJsonValue &message : json(state).value(QStringLiteral("messages")).toArray()) {
        if (message[QStringLiteral("kind")] == QLatin1String("visitor"))
            latest = message[QStringLiteral("text")].toString();
    }
    const QJsonArray line = json(after.request("GET", "/test/state?line=1001"))
                                .value(QStringLiteral("accounts"))
                                .toArray();
    QCOMPARE(line.size(), 2);
    for (const QJsonValue &account : line) {
        QCOMPARE(account[QStringLiteral("vars")][QStringLiteral("s")].toInt(), 1);
        QCOMPARE(account[QStringLiteral("vars")][QStringLiteral("m")].toString(), latest);
    }
    // The console page itself, without a new login.
    const auto page = after.request("GET", "/soft/?line=1001&username=demo",
                                    {{"Cookie", "qv_session=" + session}});
    // The console page loads for demo's old session, and its title must appear in the body exactly
    // as given.
    QVERIFY(page && page->body.contains("<title>对话 - 珀薇兰客服台</title>"));
    // The visitor's page carries on as the same visitor, with its conversation.
    const QJsonObject mine = json(after.request("GET", "/visitor/api/state?line=1001",
                                                {{"Cookie", "qv_visitor=" + visitorCookie}}));
    QCOMPARE(mine.value(QStringLiteral("visitor")).toInt(), 1);
    // Visitor 1 still has its two messages: its own and the operator's reply.
    QCOMPARE(mine.value(QStringLiteral("messages")).toArray().size(), 2);
    // Page variables as they were, version and all, so that an open page applies nothing
    // anew; the log; visitor numbers go on from where they were.
    QCOMPARE(json(after.request("GET", "/test/state?line=1002")), otherVars);
    QCOMPARE(callLog(service), log);
    const QJsonObject next =
        json(after.request("POST", "/test/visitor/call", asControl, R"({"line":1001})"));
    // A new call gets a number above any visitor seen before the kill.
    QVERIFY(next.value(QStringLiteral("visitor")).toInt() > lastVisitor);

    // Finally, SQLite itself must find the file intact after the kill and the second run.
    QCOMPARE(integrityOf(statePath), QStringLiteral("ok"));
}

void TestServiceUnderLoad::fullDiskUndoesWhatFailed()
{
    // unshare and mount need root; without it the test is skipped.
    if (::geteuid() != 0)
        QSKIP("a small file system of the test's own (tmpfs in a mount namespace) needs root");
    // The namespace is this process's and its children's; the host's mounts stay as they are.
    QCOMPARE(::unshare(CLONE_NEWNS), 0);
    // Marks every mount private recursively, so the tmpfs mounted next doesn't propagate back to
    // the host's namespace.
    QCOMPARE(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    QTemporaryDir dir;
    const QByteArray disk = QFile::encodeName(dir.path());
    // A 2 MB tmpfs over the temporary directory, open only to its owner; the state file and the
    // filler both live on it.
    QCOMPARE(::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=2m,mode=0700"), 0);
    // Detaches the tmpfs on every exit from the test, failed QVERIFYs included.
    const auto unmount = qScopeGuard([&] { ::umount2(disk.constData(), MNT_DETACH); });
    const QString statePath = dir.filePath(QStringLiteral("state.db"));
    const QStringList options{QStringLiteral("--test-control"), QStringLiteral("--state"),
                              statePath};

    ServiceProcess service;
    // Started with the full options list, state path included, which the restart at the end reuses
    // unchanged.
    QVERIFY2(service.start(accounts(), options), qPrintable(service.standardError()));
    const int port = service.port();
    const QByteArray session = sessionOf(port, QStringLiteral("demo"), QStringLiteral("demo-pass"));
    QVERIFY(!session.isEmpty());
    RawHttp visitorTab(port);
    const QByteArray cookie = cookieFrom(
        visitorTab.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QVERIFY(!cookie.isEmpty());
    const RawHttp::Headers asVisitor{{"Cookie", "qv_visitor=" + cookie}};
    // A connection each, as none is to outstay the keep-alive time.
    const auto reply = [&](const QString &text) {
        // The reply's JSON is built with QJsonDocument, so the text is escaped.
        const QJsonObject body{{QStringLiteral("visitor"), 1}, {QStringLiteral("text"), text}};
        RawHttp console(port);
        return console
            .request("POST", "/soft/api/reply",
                     {{"Cookie", "qv_session=" + session}, {"Content-Type", "application/json"}},
                     QJsonDocument(body).toJson(QJsonDocument::Compact))
            .value_or(RawHttp::Answer())
            .status;
    };
    // The texts of the messages array, in order; an empty list when the state has none.
    const auto textsOf = [](const QJsonObject &state) {
        QStringList texts;
        for (const QJsonValue &message : state.value(QStringLiteral("messages")).toArray())
            texts.append(message[QStringLiteral("text")].toString());
        return texts;
    };
    // A fresh connection per poll. A failed poll gives the one-item list "(failed)", which no list
    // of answered texts can match.
    const auto visitorTexts = [&] {
        RawHttp visitorPoll(port);
        const auto answer = visitorPoll.request("GET", "/visitor/api/state?line=1001", asVisitor);
        return answer && answer->status == 200 ? textsOf(json(answer)) : QStringList{"(failed)"};
    };

    // The disk fills up.
    QFile filler(dir.filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    // Writes 64 KiB blocks until a write comes up short or a flush fails; the file system is then
    // full.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    // Replies go on until the file takes no more; the one refused has not happened.
    QStringList answered;
    QString refused;
    // Up to 40 replies of about 400 characters each, stopping at the first refusal; each status
    // must be 200 or 500.
    for (int n = 0; n < 40 && refused.isEmpty(); ++n) {
        const QString text = QStringLiteral("回复 %1 ").arg(n) + QString(400, QChar(0x597d));
        const int status = reply(text);
        QVERIFY2(status == 200 || status == 500, qPrintable(QString::number(status)));
        if (status == 200)
            answered.append(text);
        else
            refused = text;
    }
    // The disk must have run out within the 40 replies.
    QVERIFY(!refused.isEmpty());
    // The refused reply is in neither the visitor's nor the operator's view.
    QCOMPARE(visitorTexts(), answered);
    QCOMPARE(textsOf(operatorState(service, session)), answered);
    // Reading writes nothing: pages, polls and logins' pages are answered, also once the
    // visitor's activity is due to be written.
    for (int round = 0; round < 2; ++round) {
        // The visitor page, and the console page without and with a session, must all load while
        // the disk is full.
        RawHttp pages(port);
        QCOMPARE(pages.request("GET", "/visitor?line=1001", asVisitor)->status, 200);
        QCOMPARE(pages.request("GET", "/soft/?line=1001&username=demo")->status, 200);
        QCOMPARE(pages
                     .request("GET", "/soft/?line=1001&username=demo",
                              {{"Cookie", "qv_session=" + session}})
                     ->status,
                 200);
        QCOMPARE(visitorTexts(), answered);
        // A pause of 5.5 s between the rounds, after which the visitor's activity is due to be
        // written; the second round checks that reads still succeed then.
        if (round == 0)
            QThread::msleep(5500);
    }

    // With room again, the reply sent again arrives once.
    QVERIFY(filler.remove());
    // Sending the refused text again succeeds, and it shows up once, at the end.
    QCOMPARE(reply(refused), 200);
    answered.append(refused);
    QCOMPARE(visitorTexts(), answered);
    // And the file holds what was answered, no more.
    QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGKILL), 0);
    QVERIFY(service.process().waitForFinished(10000));
    // Restarted with the same options after the kill; the stored messages must be exactly those
    // answered, so the failed first attempt left nothing in the file.
    QVERIFY2(service.start(accounts(), options), qPrintable(service.standardError()));
    QCOMPARE(textsOf(operatorState(service, session)), answered);
}

void TestServiceUnderLoad::changesFromOtherSitesAreRefused_data()
{
    // The request's path, type, body and the Origin and Sec-Fetch-Site to send, and the status
    // expected.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("fetchSite");
    QTest::addColumn<int>("status");

    const QByteArray json = "application/json";
    const QByteArray form = "application/x-www-form-urlencoded";
    const QByteArray text = "text/plain";
    // Port 1 on the same address: another origin, but the same site to a browser.
    const QByteArray other = "http://127.0.0.1:1";
    // "own" stands for the service's own origin and is filled in by the test; an empty value
    // leaves the header out.
    const QByteArray own = "own";
    const QByteArray none;
    // A page on another port of the same address is the same site to the browser.
    QTest::newRow("go offline: form from another port")
        << QByteArray("/soft/api/down") << form << QByteArray("a=1") << other
        << QByteArray("same-site") << 403;
    QTest::newRow("go offline: fetch from another port")
        << QByteArray("/soft/api/down") << json << QByteArray("{}") << other
        << QByteArray("same-site") << 403;
    QTest::newRow("go offline: another site, Origin only")
        << QByteArray("/soft/api/down") << json << QByteArray("{}")
        << QByteArray("http://evil.example") << none << 403;
    QTest::newRow("go offline: sandboxed page")
        << QByteArray("/soft/api/down") << json << QByteArray("{}") << QByteArray("null") << none
        << 403;
    // Even from its own page, a change must come as JSON; plain text and forms get 415.
    QTest::newRow("go offline: own page, plain text")
        << QByteArray("/soft/api/down") << text << QByteArray("{}") << own
        << QByteArray("same-origin") << 415;
    QTest::newRow("go offline: own page, form")
        << QByteArray("/soft/api/down") << form << QByteArray("a=1") << own
        << QByteArray("same-origin") << 415;
    // A request from another port is refused with 403 even without a body.
    QTest::newRow("sign off: no-cors fetch from another port")
        << QByteArray("/soft/api/signoff") << text << QByteArray() << other
        << QByteArray("same-site") << 403;
    QTest::newRow("sign off: own page, no type")
        << QByteArray("/soft/api/signoff") << QByteArray() << QByteArray() << own
        << QByteArray("same-origin") << 415;
    // A login form from another site is refused, whatever its credentials.
    QTest::newRow("log in from another site")
        << QByteArray("/soft/login") << form << formBody(1001, "demo", "demo-pass") << other
        << QByteArray("cross-site") << 403;
    QTest::newRow("visitor message from another site")
        << QByteArray("/visitor/api/message?line=1001") << json << QByteArray(R"({"text":"x"})")
        << other << QByteArray("cross-site") << 403;
    QTest::newRow("control: set variables from another site")
        << QByteArray("/test/state") << text << QByteArray(R"({"line":1001,"s":2})") << other
        << QByteArray("cross-site") << 403;
    // Without an Origin, the control still takes only JSON and refuses plain text and forms with
    // 415.
    QTest::newRow("control: plain text without Origin")
        << QByteArray("/test/state") << text << QByteArray(R"({"line":1001,"s":2})") << none << none
        << 415;
    QTest::newRow("control: form without Origin")
        << QByteArray("/test/visitor/message") << form << QByteArray("line=1001&text=x") << none
        << none << 415;
    QTest::newRow("control: inject a call from another site")
        << QByteArray("/test/visitor/call") << json << QByteArray(R"({"line":1001})") << other
        << QByteArray("same-site") << 403;
    // The service's own pages, and programs that are no page, go through.
    QTest::newRow("go offline: own page")
        << QByteArray("/soft/api/down") << json << QByteArray("{}") << own
        << QByteArray("same-origin") << 200;
    // A request with no Origin and no Sec-Fetch-Site, as a program sends it, is accepted.
    QTest::newRow("go offline: a program")
        << QByteArray("/soft/api/down") << json << QByteArray("{}") << none << none << 200;
    QTest::newRow("control: own page")
        << QByteArray("/test/state") << json << QByteArray(R"({"line":1001,"s":2})") << own
        << QByteArray("same-origin") << 200;
}

void TestServiceUnderLoad::changesFromOtherSitesAreRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, fetchSite);
    QFETCH(int, status);

    ServiceProcess &service = m_shared;
    RawHttp control(service.port());
    // Resets the state first: accepted rows change it, and refused rows expect the defaults.
    QCOMPARE(control.request("POST", "/test/reset", {{"Content-Type", "application/json"}}, "{}")
                 ->status,
             200);
    const QByteArray session =
        sessionOf(service.port(), QStringLiteral("demo"), QStringLiteral("demo-pass"));
    RawHttp visitor(service.port());
    const QByteArray visitorCookie = cookieFrom(
        visitor.request("GET", "/visitor?line=1001").value_or(RawHttp::Answer()), "qv_visitor");
    QVERIFY(!visitorCookie.isEmpty());

    // Carries both a session and a visitor cookie, so a refusal can't be put down to a missing
    // cookie.
    RawHttp::Headers headers{{"Host", hostOf(service)},
                             {"Cookie", "qv_session=" + session + "; qv_visitor=" + visitorCookie}};
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    // "own" becomes the service's own origin, built from the same host as the Host header.
    if (!origin.isEmpty())
        headers.append({"Origin", origin == "own" ? "http://" + hostOf(service) : origin});
    if (!fetchSite.isEmpty())
        headers.append({"Sec-Fetch-Site", fetchSite});
    RawHttp client(service.port());
    const auto answer = client.request("POST", path, headers, body);
    QVERIFY(answer);
    QCOMPARE(answer->status, status);

    const QJsonObject state = operatorState(service, session);
    // Accepted rows: the down call sets vars i, and the control rows set s to 2.
    if (status == 200) {
        const QJsonObject vars = state.value(QStringLiteral("vars")).toObject();
        if (path == "/soft/api/down")
            QCOMPARE(vars.value(QStringLiteral("i")), QJsonValue(QStringLiteral("离线")));
        else
            QCOMPARE(vars.value(QStringLiteral("s")), QJsonValue(2));
        return;
    }
    // Nothing changed: still signed in and online, nothing logged, injected or set.
    QCOMPARE(state.value(QStringLiteral("online")).toBool(), true);
    // The defaults after reset: s 0, m empty and i at the value listed here.
    QCOMPARE(state.value(QStringLiteral("vars")).toObject(),
             (QJsonObject{{"s", 0}, {"m", ""}, {"i", QStringLiteral("在线")}}));
    QCOMPARE(state.value(QStringLiteral("messages")).toArray().size(), 0);
    // A refused request has logged no call.
    QCOMPARE(callLog(service).size(), 0);
}

void TestServiceUnderLoad::controlRefusesForeignHostNames_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    // %1 becomes the port. The loopback address, localhost and the IPv6 loopback are accepted.
    QTest::newRow("address") << QByteArray("127.0.0.1:%1") << 200;
    QTest::newRow("localhost") << QByteArray("localhost:%1") << 200;
    QTest::newRow("IPv6 address") << QByteArray("[::1]:%1") << 200;
    // A name another site controls and points at 127.0.0.1.
    QTest::newRow("other name") << QByteArray("evil.example:%1") << 403;
    QTest::newRow("name made of an address") << QByteArray("127.0.0.1.nip.io:%1") << 403;
    // An empty host means the request is written without a Host line.
    QTest::newRow("no host") << QByteArray() << 403;
}

void TestServiceUnderLoad::controlRefusesForeignHostNames()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);

    ServiceProcess &service = m_shared;
    // Fills the port into the row's pattern.
    const QByteArray name =
        host.isEmpty() ? QByteArray() : QString::fromLatin1(host).arg(service.port()).toLatin1();
    // Written by hand: the client would add a Host of its own.
    RawHttp client(service.port());
    QVERIFY(client.connect());
    const QByteArray body = R"({"line":1001,"text":"x"})";
    QVERIFY(client.send("POST /test/visitor/message HTTP/1.1\r\n" +
                        (name.isEmpty() ? QByteArray() : "Host: " + name + "\r\n") +
                        "Content-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body));
    // The status depends on the Host alone; path, type and body are the same in every row.
    const auto answer = client.read();
    QVERIFY(answer);
    QCOMPARE(answer->status, status);
}

void TestServiceUnderLoad::pagesRefuseFraming()
{
    ServiceProcess &service = m_shared;
    // Two pages and a 404 alike must forbid framing through both headers.
    for (const QByteArray &path : {QByteArray("/soft/?line=1001&username=demo"),
                                   QByteArray("/visitor?line=1001"), QByteArray("/nothing")}) {
        RawHttp client(service.port());
        const auto answer = client.request("GET", path);
        QVERIFY(answer);
        QCOMPARE(answer->header("X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(answer->header("Content-Security-Policy"), QByteArray("frame-ancestors 'none'"));
    }
}

void TestServiceUnderLoad::wrongLoginsTakeTheSameTime()
{
    ServiceProcess service;
    QVERIFY2(startService(service), qPrintable(service.standardError()));
    // An unknown name, an account with a hash (ops) and one with a plain password (demo), all
    // tried with the same wrong password.
    const QStringList users{QStringLiteral("nobody"), QStringLiteral("ops"),
                            QStringLiteral("demo")};
    QList<QList<double>> times(users.size());
    // Interleaved, so that a busy moment of the machine falls on all of them alike.
    for (int round = 0; round < 7; ++round) {
        for (int k = 0; k < users.size(); ++k) {
            QElapsedTimer timer;
            timer.start();
            const auto answer = postLogin(service.port(), users[k], QStringLiteral("wrong"));
            times[k].append(double(timer.nsecsElapsed()) / 1e6);
            QVERIFY(answer);
            QCOMPARE(answer->status, 401);
        }
    }
    // Each median of seven is the fourth fastest of its times.
    const double unknown = median(times[0]);
    const double hashed = median(times[1]);
    const double plain = median(times[2]);
    qInfo("wrong login: unknown %.0f ms, hashed account %.0f ms, plain account %.0f ms", unknown,
          hashed, plain);
    // A login that skipped the hash for some names would be many times quicker; 1.5 leaves
    // room for a machine busy with other work, which the medians do not fully even out.
    for (const double known : {hashed, plain}) {
        // Each known account's median must lie within 1.5 times the unknown one's, in either
        // direction: 200 ms against 290 ms passes, against 310 ms fails.
        QVERIFY2(std::max(unknown, known) <= 1.5 * std::min(unknown, known),
                 qPrintable(QStringLiteral("%1 / %2").arg(unknown).arg(known)));
    }
}

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestServiceUnderLoad)
#include "tst_serviceunderload.moc"
