/*
 * Runs the console's embedded browser, QtWebView, against a real browser engine over pages served
 * by a loopback TestPageServer, and checks what the console sees and allows. init builds and shows
 * a fresh view for every test and cleanup destroys it, while the server and message boxes live for
 * the whole run. The helpers work as a pair of paths: open and snapshot go through the view's own
 * loading and reading, while evaluate and start run scripts straight on the engine page to set up
 * or inspect it. The cases cover how page values are read and cut, page dialogs and keyboard focus
 * on X, hung and oversized renderers, keeping the console on its site, links handed to the
 * desktop, permissions and the engine's processes. main prepares the engine before the application
 * object exists.
 */
#include "console/ConsolePageAddress.h"
#include "platform/DialogAnswerer.h"
#include "platform/PageClicks.h"
#include "platform/QtMessageBoxes.h"
#include "platform/QtWebView.h"
#include "platform/TestPageServer.h"
#include "platform/WebEngineSetup.h"
#include "platform/WindowFront.h"
#include "support/ProcessTree.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cmath>
#include <limits>
#include <memory>

namespace QTest {
// QCOMPARE on PageValue prints this text when values differ; QTest frees the returned buffer with
// delete[], which is why the text is copied with qstrdup.
template <> char *toString(const PageValue &value)
{
    return qstrdup(value.debugText().toUtf8().constData());
}
} // namespace QTest

namespace {

// The script sits in the head so it has run before the body is parsed and before any snapshot; the
// meta charset makes the engine decode the Chinese titles and values as UTF-8. The title becomes
// the snapshot's title and the view's locationName.
QByteArray page(const QByteArray &title, const QByteArray &script, const QByteArray &body = {})
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><script>" + script + "</script></head><body>" + body + "</body></html>";
}

// Takes the addresses the program hands to the desktop's browser, instead of a browser.
class BrowserStandIn final : public QObject
{
    Q_OBJECT

public:
    // While this object lives, QDesktopServices::openUrl for these three schemes calls the open
    // slot here instead of starting a program; the slot is found by its name, so it must stay a
    // slot called open.
    BrowserStandIn()
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~BrowserStandIn() override
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Every address handed over, in arrival order; tests compare it as strings, so a duplicate
    // shows as a second entry.
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Linux only: reads the process's status file; a file that cannot be opened means the process is
// gone.
bool processExists(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // A process that was ended but not yet collected is as good as gone.
    return !status.readAll().contains("State:\tZ");
}

// Runs xdotool with args; its output, trimmed.
QString xdotool(const QStringList &args)
{
    // Waits up to 10 s; on a timeout the empty string comes back, which callers then compare as a
    // window id or ignore.
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The window's _NET_WM_STATE as the window manager set it.
QString netWmState(const QWidget *window)
{
    // The result is not checked for failure: if xprop does not answer, the empty text contains no
    // state name, so callers see no attention flag.
    QProcess tool;
    tool.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                         QStringLiteral("_NET_WM_STATE")});
    tool.waitForFinished(10000);
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

} // namespace

// The real embedded browser over a loopback page.
class tst_QtWebView : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from a new view, so site limits, memory bounds or dialogs turned off by one
    // test never reach the next.
    void init();
    void cleanup();

    // First, before any renderer of this process has been ended: after several ends, under
    // load, the engine at times leaves a new page's own worlds without answers.
    void ownRequestsAreTold();
    void snapshotKinds_data();
    void snapshotKinds();
    void snapshotForGoneContextIsDropped();
    void downloadComplete_data();
    void downloadComplete();
    void callFunction();
    void functionCallScript_data();
    void functionCallScript();
    void rightClickShowsNoMenu();
    void longTextComesBackCut();
    void pageDialogs_data();
    void pageDialogs();
    void repeatedDialogsCanBeTurnedOff();
    void pageDialogTakesNoKeyboardFromAnotherProgram_data();
    void pageDialogTakesNoKeyboardFromAnotherProgram();
    void longDialogTextFitsTheScreen_data();
    void longDialogTextFitsTheScreen();
    void readWaitsForOpenDialog();
    void hungPageIsEndedAndReloads();
    void slowServiceIsNoHungPage();
    void readOutlivingItsDocumentIsAskedAgain();
    void staysOnTheServiceSite();
    void onlyTheOperatorsLinkLeaves_data();
    void onlyTheOperatorsLinkLeaves();
    void windowOpenStaysInThePage_data();
    void windowOpenStaysInThePage();
    void windowOpenWithTheOperatorsClick();
    void linksLeaveNoAddressInTheLog();
    void oversizedRendererIsEndedAndReloads();
    void permissionRequestsAreRefused();
    void startedEngineReportsOnlyThePage_data();
    void startedEngineReportsOnlyThePage();
    void engineRunsNoSpareParts();

private:
    // Returns false if the view reports no downloadComplete within 20 s; callers wrap it in
    // QVERIFY.
    bool open(const QByteArray &html);
    // Returns a default PageSnapshot if no answer came in three read timeouts.
    PageSnapshot snapshot();
    // Runs in the page's main world directly on the engine, so it neither uses nor is blocked by
    // the view's own reader; an unanswered script gives an invalid QVariant after 10 s.
    QVariant evaluate(const QString &script);
    // Runs a page script that may take long (it may open a dialog); its result lands later.
    std::shared_ptr<std::optional<QVariant>> start(const QString &script);

    // One server for the whole run: pages set by earlier tests stay served, and requests keeps
    // every path asked for since start.
    TestPageServer m_server;
    // The same message boxes object is handed to every view made in init.
    QtMessageBoxes m_boxes;
    std::unique_ptr<QtWebView> m_web;
};

void tst_QtWebView::init()
{
    // The view is shown at a fixed size and waited on until exposed, because mouse clicks and page
    // dialogs need a mapped window.
    m_web = std::make_unique<QtWebView>(m_boxes);
    m_web->widget()->resize(600, 420);
    m_web->widget()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_web->widget()));
}

void tst_QtWebView::cleanup()
{
    // Destroying the view here ends its page before the next init builds another one.
    m_web.reset();
}

bool tst_QtWebView::open(const QByteArray &html)
{
    // The counter is shared by all tests, so each call serves its html under a path never used
    // before; a navigation is therefore always a real load, never the page already shown.
    static int n = 0;
    const QByteArray path = "/page" + QByteArray::number(++n);
    m_server.setPage(path, html);
    // The spy is made before navigate so that a load finishing quickly is still counted.
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(m_server.url(QString::fromLatin1(path)));
    return complete.wait(20000);
}

PageSnapshot tst_QtWebView::snapshot()
{
    // Every read is answered, at the latest when it is given up.
    auto answer = std::make_shared<std::optional<PageSnapshot>>();
    // The answer lives in a shared_ptr copied into the callback, so a reply arriving after this
    // function has given up still writes into live storage.
    m_web->takeSnapshot(this, [answer](const PageSnapshot &s) { *answer = s; });
    (void)QTest::qWaitFor([answer] { return answer->has_value(); }, 3 * IWebView::readTimeoutMs);
    return answer->value_or(PageSnapshot());
}

QVariant tst_QtWebView::evaluate(const QString &script)
{
    std::optional<QVariant> result;
    // The script's last expression is its value, so a script such as "alert(...); 1" answers 1
    // once it has run.
    m_web->view()->page()->runJavaScript(script, [&result](const QVariant &v) { result = v; });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, 10000);
    return result.value_or(QVariant());
}

std::shared_ptr<std::optional<QVariant>> tst_QtWebView::start(const QString &script)
{
    // Returns at once: a script that opens a page dialog does not finish until the dialog is
    // answered, so the caller polls has_value while the event loop keeps running.
    auto result = std::make_shared<std::optional<QVariant>>();
    m_web->view()->page()->runJavaScript(script, [result](const QVariant &v) { *result = v; });
    return result;
}

void tst_QtWebView::snapshotKinds_data()
{
    // The script runs in the head, body is placed in the body, and s, m and i are the values the
    // snapshot must report for the three globals of the same names.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<PageValue>("s");
    QTest::addColumn<PageValue>("m");
    QTest::addColumn<PageValue>("i");

    const auto text = [](const QString &t) { return PageValue::text(t); };
    // An ordinary console page: a number and two texts come back as they are.
    QTest::newRow("console page") << QByteArray("var s = 2, m = '访客 1 正在呼叫您', i = '在线';")
                                  << QByteArray() << PageValue::number(2)
                                  << text(QStringLiteral("访客 1 正在呼叫您"))
                                  << text(QStringLiteral("在线"));
    // Without any script nothing is defined, which reads as missing and not as empty.
    QTest::newRow("missing") << QByteArray() << QByteArray() << PageValue::missing()
                             << PageValue::missing() << PageValue::missing();
    // A declared variable without a value and one set to undefined both read as empty.
    QTest::newRow("declared without value")
        << QByteArray("var s; var m; var i = undefined;") << QByteArray() << PageValue::empty()
        << PageValue::empty() << PageValue::empty();
    QTest::newRow("null") << QByteArray("var s = null, m = null, i = null;") << QByteArray()
                          << PageValue::null() << PageValue::null() << PageValue::null();
    // Minus zero reads as the number 0, and the text '1' stays text rather than turning into a
    // number.
    QTest::newRow("fraction, numeric text, minus zero")
        << QByteArray("var s = 2.5, m = '1', i = -0;") << QByteArray() << PageValue::number(2.5)
        << text(QStringLiteral("1")) << PageValue::number(0);
    // Values with no finite or short decimal form still come back as numbers: NaN, Infinity and
    // 1e21.
    QTest::newRow("not finite") << QByteArray("var s = NaN, m = Infinity, i = 1e21;")
                                << QByteArray()
                                << PageValue::number(std::numeric_limits<double>::quiet_NaN())
                                << PageValue::number(std::numeric_limits<double>::infinity())
                                << PageValue::number(1e21);
    // Objects and arrays report only their kind, never their contents.
    QTest::newRow("boolean and objects")
        << QByteArray("var s = true, m = {a: 1}, i = [1, 2];") << QByteArray()
        << PageValue::boolean(true) << PageValue::other(QStringLiteral("object"))
        << PageValue::other(QStringLiteral("object"));
    // let and const make no property of window, so s and m read as missing while the var i is
    // read.
    QTest::newRow("let and const are no window properties")
        << QByteArray("let s = 1; const m = 'x'; var i = 'y';") << QByteArray()
        << PageValue::missing() << PageValue::missing() << text(QStringLiteral("y"));
    // A deleted property is missing, a function declaration reports kind function, and an element
    // whose id is i is reachable as window.i and reports kind object.
    QTest::newRow("deleted, function, element")
        << QByteArray("window.s = 1; delete window.s; function m() {}") << QByteArray("<p id=i>")
        << PageValue::missing() << PageValue::other(QStringLiteral("function"))
        << PageValue::other(QStringLiteral("object"));
    // m is text built to look like the reply's own structure, with line separator, escapes, an
    // emoji pair and Chinese, and i is a lone high surrogate; each must come back exactly, code
    // unit for code unit.
    QTest::newRow("text that looks like the reply")
        << QByteArray(
               R"(var s = 1, m = '"},"s":{"k":"number","v":"3"}\u2028\n\t\\ \ud83d\ude00 客';)"
               R"( var i = '\ud800';)")
        << QByteArray() << PageValue::number(1)
        << text(QStringLiteral("\"},\"s\":{\"k\":\"number\",\"v\":\"3\"}\u2028\n\t\\ 😀 客"))
        << text(QString(QChar(0xd800)));
    // The page breaks JSON, String and Object.prototype.toString before its values are read; the
    // reader still reports all three correctly.
    QTest::newRow("page redefines what scripts rely on")
        << QByteArray("JSON.stringify = function () { return '{}'; }; JSON.parse = null;"
                      " String = null; Object.prototype.toString = function () { throw 1; };"
                      " var s = 3, m = 'ok', i = {};")
        << QByteArray() << PageValue::number(3) << text(QStringLiteral("ok"))
        << PageValue::other(QStringLiteral("object"));
    // A property defined only by a getter reports kind accessor; m is the empty string, which
    // reads as empty text and not as the empty kind.
    QTest::newRow("getter that throws")
        << QByteArray("Object.defineProperty(window, 's', {get: function () { throw 1; }});"
                      " var m = '', i = 'x';")
        << QByteArray() << PageValue::other(QStringLiteral("accessor")) << text(QString())
        << text(QStringLiteral("x"));
    // None of these may run: each would keep the renderer busy for good.
    QTest::newRow("getter that never returns")
        << QByteArray("Object.defineProperty(window, 'm', {get: function () { for (;;) {} }});"
                      " var s = 1, i = 'x';")
        << QByteArray() << PageValue::number(1) << PageValue::other(QStringLiteral("accessor"))
        << text(QStringLiteral("x"));
    // Getters placed on Object.prototype, EventTarget.prototype and Window.prototype are found up
    // the chain and reported as accessors; calling any of them would never return.
    QTest::newRow("getters up the prototype chain")
        << QByteArray("var loop = {get: function () { for (;;) {} }};"
                      " Object.defineProperty(Object.prototype, 's', loop);"
                      " Object.defineProperty(EventTarget.prototype, 'm', loop);"
                      " Object.defineProperty(Window.prototype, 'i', loop);")
        << QByteArray() << PageValue::other(QStringLiteral("accessor"))
        << PageValue::other(QStringLiteral("accessor"))
        << PageValue::other(QStringLiteral("accessor"));
    // A plain data value inherited from Object.prototype is read like an own one, giving 2 for s.
    QTest::newRow("inherited data property")
        << QByteArray("Object.prototype.s = 2; var m = 'a', i = 'b';") << QByteArray()
        << PageValue::number(2) << text(QStringLiteral("a")) << text(QStringLiteral("b"));
    // A Proxy whose traps loop, an object whose conversions loop and a Symbol report only their
    // kinds.
    QTest::newRow("objects that run code when looked at")
        << QByteArray("var loop = function () { for (;;) {} };"
                      " var s = new Proxy({}, {get: loop, getPrototypeOf: loop, has: loop});"
                      " var m = {toString: loop, valueOf: loop}; m[Symbol.toPrimitive] = loop;"
                      " var i = Symbol('x');")
        << QByteArray() << PageValue::other(QStringLiteral("object"))
        << PageValue::other(QStringLiteral("object")) << PageValue::other(QStringLiteral("symbol"));
    QTest::newRow("page replaces the built-ins the reader uses")
        << QByteArray("var loop = function () { for (;;) {} };"
                      " Object.defineProperty(Document.prototype, 'title', {get: loop});"
                      " Object.defineProperty(Document.prototype, 'readyState', {get: loop});"
                      " Object.getOwnPropertyDescriptor = loop; Object.getPrototypeOf = loop;"
                      " Reflect.apply = loop; Math.imul = loop; String.prototype.charCodeAt = loop;"
                      " Object.prototype.hasOwnProperty = loop;"
                      " Object.defineProperty(Object.prototype, 'value', {get: loop});"

                      " var s = 2, m = '访客 1 \\u00e9', i = '在线';")
        << QByteArray() << PageValue::number(2) << text(QStringLiteral("访客 1 é"))
        << text(QStringLiteral("在线"));
}

// Each row opens its own page, so no earlier row's globals can leak into the values read.
void tst_QtWebView::snapshotKinds()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, body);
    QFETCH(PageValue, s);
    QFETCH(PageValue, m);
    QFETCH(PageValue, i);

    QVERIFY(open(page("kinds", script, body)));
    const PageSnapshot snap = snapshot();
    // Checked first: an unanswered snapshot holds defaults, and the field comparisons below would
    // mislead.
    QVERIFY(snap.answered);
    QCOMPARE(snap.s, s);
    QCOMPARE(snap.m, m);
    QCOMPARE(snap.i, i);
    QCOMPARE(snap.title, QStringLiteral("kinds"));
    // The read happens after downloadComplete, so the page must no longer count as loading.
    QVERIFY(!snap.loading);
}

void tst_QtWebView::snapshotForGoneContextIsDropped()
{
    // A page with values, so that a read has something to answer.
    QVERIFY(open(page("ctx", "var s = 1, m = 'a', i = 'b';")));
    bool goneCalled = false;
    // This object is the read's context; destroying it while the read is still pending must drop
    // the answer instead of calling the callback.
    auto gone = std::make_unique<QObject>();
    m_web->takeSnapshot(gone.get(), [&goneCalled](const PageSnapshot &) { goneCalled = true; });
    // Destroyed right after asking, before the event loop has had a turn to deliver any answer.
    gone.reset();
    // Answers come in order: once the later one is in, the earlier one had its chance.
    QVERIFY(snapshot().answered);
    QVERIFY(!goneCalled);
}

void tst_QtWebView::downloadComplete_data()
{
    // target is a path on the test server, except the row refused, which is replaced by a closed
    // port; stop tells whether the load is stopped by hand.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("stop");
    QTest::newRow("page") << "/served" << false;
    QTest::newRow("not found") << "/nowhere" << false;
    QTest::newRow("refused") << "refused" << false;
    // The server's /hang path is never answered, so only stopping the view ends this load.
    QTest::newRow("stopped") << "/hang" << true;
}

void tst_QtWebView::downloadComplete()
{
    QFETCH(QString, target);
    QFETCH(bool, stop);

    // The title set here is what locationName must report for the served row.
    m_server.setPage("/served", page("已加载", "var s = 0;"));
    QUrl url = m_server.url(target);
    if (target == QLatin1String("refused")) {
        // A listener on a free port, used only to learn a port number; it is destroyed at the end
        // of this block, so the navigation below finds the port closed and the connection refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    }
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(url);
    // Busy is reported as soon as navigate is called, before the server has answered.
    QVERIFY(m_web->isBusy());
    if (stop) {
        // Waits until the request has reached the server, so the stop below hits a load in
        // progress.
        QTRY_VERIFY(m_server.requests.contains("/hang"));
        QVERIFY(m_web->isBusy());
        // Stopping the engine's view directly, bypassing the wrapper, must still produce exactly
        // one downloadComplete.
        m_web->view()->stop();
    }
    // A missing page, a refused connection and a stopped load all end in downloadComplete, just as
    // a served page does.
    QVERIFY(complete.wait(20000));
    QVERIFY(!m_web->isBusy());
    if (target == QLatin1String("/served"))
        QCOMPARE(m_web->locationName(), QStringLiteral("已加载"));
    // One notification per load.
    QTest::qWait(200);
    QCOMPARE(complete.size(), 1);
}

void tst_QtWebView::callFunction()
{
    // Two real page functions, one of them throwing after it records its call, and a global of the
    // same shape that is a number.
    QVERIFY(open(page("cmd", "var s = 0, m = '', i = '离线', calls = [];"
                             " function upQuorvane() { i = '在线'; calls.push('up'); }"
                             " function downQuorvane() { calls.push('down'); throw 1; }"
                             " var changeQuorvane = 5;")));
    // Calls are asynchronous; each goes to the page in the order made.
    m_web->callFunction(QStringLiteral("upQuorvane"));
    // Not a function, not there: nothing happens, the page goes on.
    m_web->callFunction(QStringLiteral("changeQuorvane"));
    m_web->callFunction(QStringLiteral("noSuchFunction"));
    m_web->callFunction(QStringLiteral("downQuorvane"));
    // A name carrying code is refused before anything is sent, so neither the call nor the
    // injected push runs.
    m_web->callFunction(QStringLiteral("upQuorvane();calls.push('injected')"));
    // The log must read up,down: only the two real functions ran, in call order, and the number,
    // the missing name and the injected text did nothing.
    QTRY_COMPARE(evaluate(QStringLiteral("calls.join(',')")).toString(), QStringLiteral("up,down"));
    const PageSnapshot snap = snapshot();
    // The snapshot sees the change upQuorvane made to i, and s untouched.
    QCOMPARE(snap.i, PageValue::text(QStringLiteral("在线")));
    QCOMPARE(snap.s, PageValue::number(0));
}

void tst_QtWebView::functionCallScript_data()
{
    // runs says whether functionCallScript must give a script for the name or the empty string.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("runs");
    // The rows accept names made of letters, digits, dollar and underscore that do not start with
    // a digit, and refuse spaces, quotes, code and the empty name.
    QTest::newRow("page command") << "upQuorvane" << true;
    QTest::newRow("dollar and underscore") << "$_a1" << true;
    QTest::newRow("code") << "a();b" << false;
    QTest::newRow("quote") << "a\"]);alert(1);//" << false;
    QTest::newRow("blank") << "up Quorvane" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "1a" << false;
}

void tst_QtWebView::functionCallScript()
{
    QFETCH(QString, name);
    QFETCH(bool, runs);
    // For $_a1 the script is not empty and holds the name inside double quotes, so the name is
    // passed as a string and not spliced into code.
    const QString script = QtWebView::functionCallScript(name);
    QCOMPARE(!script.isEmpty(), runs);
    if (runs)
        QVERIFY(script.contains(QLatin1Char('"') + name + QLatin1Char('"')));
}

void tst_QtWebView::rightClickShowsNoMenu()
{
    // menus counts the contextmenu events the page receives, downs the mouse presses.
    const QByteArray counting = "var menus = 0, downs = 0;"
                                " addEventListener('mousedown', function () { ++downs; });"
                                " addEventListener('contextmenu', function () { ++menus; });";
    // A tall block so that the click lands on page content and not outside the document.
    const QByteArray body = "<div style='height:400px'>页面</div>";

    // Over two pages: the setting holds after a navigation too.
    for (int load = 0; load < 2; ++load) {
        QVERIFY(open(page("menu", counting, body)));
        // Each load is a new document, so the right click is tried again on each.
        QVERIFY(rightClickUntilPageSees(m_web->view()));
        // The page saw the click...
        QVERIFY(pageNumber(m_web->view(), QStringLiteral("menus")) >= 1);
        // ...and no menu follows. Nothing signals an absent menu, so give it the time the
        // plain browser below needs many times over.
        QTest::qWait(500);
        // visibleMenu finding nothing after half a second means the view opened no menu for the
        // click the page did see.
        QVERIFY(!visibleMenu());
    }

    // The same click on a browser left as it comes opens its menu, so the check above
    // would have seen one.
    m_server.setPage("/counting", page("menu", counting, body));
    // A plain engine view keeps its default menu policy; it is the control showing that a menu
    // would be found if one appeared.
    QWebEngineView plain;
    plain.resize(400, 300);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QSignalSpy loaded(&plain, &QWebEngineView::loadFinished);
    plain.setUrl(m_server.url(QStringLiteral("/counting")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(rightClickUntilPageSees(&plain));
    QTRY_VERIFY_WITH_TIMEOUT(visibleMenu(), 10000);
    // The control's menu is closed so it does not stay open into later tests.
    visibleMenu()->close();
}

// A text past the bound comes back as its head with its length and digest: a change
// anywhere in it shows, and the reply stays small however long the text is.
void tst_QtWebView::longTextComesBackCut()
{
    // m is 5 Chinese characters, 30,000 x and end, 30,008 characters in all, far past the bound.
    QVERIFY(
        open(page("long", "var s = 1, i = 'x', m = '客'.repeat(5) + 'x'.repeat(30000) + 'end';")));
    const PageSnapshot first = snapshot();
    QVERIFY(first.answered);
    // The cut value keeps the full length, 30,008, and a head of the first textBound characters
    // (the 5 Chinese characters and textBound minus 5 x) followed by one ellipsis.
    QVERIFY(first.m.isCut());
    QCOMPARE(first.m.fullLength(), 30008);
    QCOMPARE(first.m.text(), QStringLiteral("客").repeated(5) +
                                 QString(PageSnapshot::textBound - 5, QLatin1Char('x')) +
                                 QStringLiteral("…"));

    // Changes only the last three characters, far beyond the head: head and length stay the same,
    // yet the values differ, so the digest covers the whole text.
    evaluate(QStringLiteral("m = m.slice(0, -3) + 'END';"));
    const PageSnapshot changed = snapshot();
    QVERIFY(changed.m.isCut());
    QCOMPARE(changed.m.text(), first.m.text());
    QCOMPARE(changed.m.fullLength(), first.m.fullLength());
    QVERIFY(changed.m != first.m);

    // Putting end back gives a value equal to the first, so the digest depends only on the text.
    evaluate(QStringLiteral("m = m.slice(0, -3) + 'end';"));
    QCOMPARE(snapshot().m, first.m);
    // Read without the page's own string methods, the same text gives the same value.
    evaluate(QStringLiteral("String.prototype.charCodeAt = function () { for (;;) {} };"));
    QCOMPARE(snapshot().m, first.m);

    // A text of exactly textBound characters is not cut: it equals a plain text value with no
    // length or digest.
    evaluate(QStringLiteral("m = 'y'.repeat(%1);").arg(PageSnapshot::textBound));
    QCOMPARE(snapshot().m, PageValue::text(QString(PageSnapshot::textBound, QLatin1Char('y'))));
}

void tst_QtWebView::pageDialogs_data()
{
    // accept and input say how the dialog is answered; shownText is what the dialog must show, and
    // result what the page script gets back.
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QVariant>("result");

    // Each message is full of markup; the dialog must show it literally, as plain text, never
    // rendered.
    QTest::newRow("alert") << "alert('<b>注意</b> &amp; <img src=x>'); 'done'" << true << ""
                           << "<b>注意</b> &amp; <img src=x>" << QVariant(QStringLiteral("done"));
    QTest::newRow("confirm yes") << "confirm('<i>继续？</i>')" << true << ""
                                 << "<i>继续？</i>" << QVariant(true);
    // A confirm that is declined gives false to the page.
    QTest::newRow("confirm no") << "confirm('<i>继续？</i>')" << false << ""
                                << "<i>继续？</i>" << QVariant(false);
    // A prompt accepted with typed text gives that text back unchanged, markup included.
    QTest::newRow("prompt") << "prompt('<u>名字</u>', '默认')" << true << "新 <b>名字</b>"
                            << "<u>名字</u>" << QVariant(QStringLiteral("新 <b>名字</b>"));
    // A cancelled prompt gives null; String turns it into the text null, so the comparison has a
    // value to compare.
    QTest::newRow("prompt cancelled") << "String(prompt('<u>名字</u>', '默认'))" << false << ""
                                      << "<u>名字</u>" << QVariant(QStringLiteral("null"));
}

// A page dialog brings its window up first, then shows modal to it, as plain text.
void tst_QtWebView::pageDialogs()
{
    QFETCH(QString, script);
    QFETCH(bool, accept);
    QFETCH(QString, input);
    QFETCH(QString, shownText);
    QFETCH(QVariant, result);

    // The view is put into a hidden host window, so the test can see whether a page dialog brings
    // that window up.
    QWidget host;
    host.resize(640, 480);
    m_web->widget()->setParent(&host);
    int opening = 0;
    bool dialogAlreadyUp = false;
    // Counts openings and notes whether a dialog was already visible when the signal came; the
    // signal must come first, and this handler is what shows the host.
    connect(m_web.get(), &IWebView::pageDialogOpening, &host, [&] {
        ++opening;
        dialogAlreadyUp = visibleDialog() != nullptr;
        host.show();
    });
    QVERIFY(open(page("dialogs", "var s = 0;")));
    // Loading the page alone must not show the host; only a dialog does.
    QVERIFY(!host.isVisible());

    // Answers the dialog as accept and input say; the fields read below are what it saw while the
    // dialog was up.
    DialogAnswerer answerer(accept, input);
    // The script is started and not awaited, since the dialog blocks it until answered.
    const auto answer = start(script);
    QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
    QVERIFY(answerer.seen);
    // One opening notice per dialog.
    QCOMPARE(opening, 1);
    QVERIFY(!dialogAlreadyUp);
    QVERIFY(host.isVisible());
    // The dialog's parent is the host window, not the view widget.
    QCOMPARE(answerer.parent, &host);
    // The operator was not in the console: the console is held by being disabled, not by a
    // modal dialog, which Qt would give the keyboard.
    QCOMPARE(answerer.modality, Qt::NonModal);
    // The host was disabled while the dialog was up; after the answer the view itself is enabled
    // again.
    QVERIFY(!answerer.parentEnabled);
    QVERIFY(m_web->widget()->isEnabled());
    // The dialog carries the program's fixed title, never one the page chose.
    QCOMPARE(answerer.title, QStringLiteral("Quorvane珀薇兰 V1.01"));
    QVERIFY(answerer.plain);
    QCOMPARE(answerer.text, shownText);
    // A page's first dialog offers no box for turning dialogs off.
    QVERIFY(!answerer.hadBlockBox);
    QCOMPARE(answer->value(), result);
    // Unparented before the host goes out of scope, because destroying the host would also destroy
    // its child widgets, and the view's widget is still owned by m_web.
    m_web->widget()->setParent(nullptr);
}

// From the second dialog of a page on, the operator may turn the page's dialogs off; they
// come back with the next page.
void tst_QtWebView::repeatedDialogsCanBeTurnedOff()
{
    // Counts every dialog opening across both pages.
    QSignalSpy opening(m_web.get(), &IWebView::pageDialogOpening);
    QVERIFY(open(page("dialogs", "var s = 0;")));
    {
        // The page's first dialog: answered, and it has no box for turning dialogs off.
        DialogAnswerer answerer(true);
        const auto answer = start(QStringLiteral("alert('一'); 1"));
        QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
        QVERIFY(!answerer.hadBlockBox);
    }
    {
        // The page's second dialog offers the box, and this answer turns the page's dialogs off,
        // as the calls that follow show.
        DialogAnswerer answerer(true, {}, true);
        const auto answer = start(QStringLiteral("alert('二'); 2"));
        QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
        QVERIFY(answerer.hadBlockBox);
    }
    // Two dialogs were opened, one for each alert.
    QCOMPARE(opening.size(), 2);
    // Turned off: the page goes on at once, and a confirm counts as declined.
    QCOMPARE(evaluate(QStringLiteral("alert('三'); confirm('四') ? 'yes' : 'no'")),
             QVariant(QStringLiteral("no")));
    // The alert and the confirm above opened nothing.
    QCOMPARE(opening.size(), 2);
    QVERIFY(!visibleDialog());

    // A newly loaded page has its dialogs back.
    QVERIFY(open(page("dialogs again", "var s = 0;")));
    DialogAnswerer answerer(true);
    const auto answer = start(QStringLiteral("alert('五'); 5"));
    QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 20000));
    QVERIFY(answerer.seen);
    // The dialog on the new page counts as the third opening.
    QCOMPARE(opening.size(), 3);
}

void tst_QtWebView::pageDialogTakesNoKeyboardFromAnotherProgram_data()
{
    // inConsole says whether the console or another program has the keyboard when the dialog comes
    // up.
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("inConsole");
    QTest::newRow("prompt, the operator in another program") << "prompt('口令？')" << false;
    // An alert has no input field; only the focus, attention and accessibility checks apply to it.
    QTest::newRow("alert, the operator in another program") << "alert('口令？')" << false;
    QTest::newRow("prompt, the operator in the console") << "prompt('口令？')" << true;
}

// A page dialog takes the keyboard only from the console itself. While the operator types in
// another program it comes up without the keyboard, asks for attention and is announced;
// what they type stays in their program, and their own turn to the console hands it over.
void tst_QtWebView::pageDialogTakesNoKeyboardFromAnotherProgram()
{
    QFETCH(QString, script);
    QFETCH(bool, inConsole);
    // xdotool, xev and xprop all need an X display with a window manager, and the xcb platform
    // gives the X window ids they take.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X desktop with a window manager");

    QWidget host;
    host.resize(640, 480);
    m_web->widget()->setParent(&host);
    // The view is unparented on every way out of the test, including a failed QVERIFY.
    const auto unparent = qScopeGuard([this] { m_web->widget()->setParent(nullptr); });
    // The console comes up for a dialog as for an alert: shown, never activated.
    connect(m_web.get(), &IWebView::pageDialogOpening, &host,
            [&host] { WindowFront::forAlert(&host); });
    QVERIFY(open(page("dialogs", "var s = 0;")));

    // Another program with the keyboard: xev, which prints the keys it gets.
    QProcess other;
    // xev's window title is what xdotool searches for below; its standard output lists each key it
    // receives.
    other.start(QStringLiteral("xev"), {QStringLiteral("-name"), QStringLiteral("quorvane-other")});
    QVERIFY(other.waitForStarted());
    // xev is killed on every way out of the test, failed checks included.
    const auto end = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });
    // --sync waits until the window exists; only the first line is kept in case several windows
    // match.
    const QString otherId = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                     QStringLiteral("--name"), QStringLiteral("quorvane-other")})
                                .section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!otherId.isEmpty());
    // Either the console is shown and activated, or the xev window takes the keyboard; in both
    // cases the focus is confirmed before the dialog is started.
    if (inConsole) {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                 QString::number(host.winId())});
        QTRY_VERIFY(host.isActiveWindow());
    } else {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherId});
        QTRY_COMPARE(xdotool({QStringLiteral("getwindowfocus")}), otherId);
    }

    // The dialog runs its own event loop: what the operator does meanwhile is done from there.
    bool checked = false;
    // While the dialog is up its own event loop runs; this 20 ms timer runs in it, finds the
    // dialog and does the operator's part from there.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        QDialog *dialog = visibleDialog();
        // checked makes the dialog be handled once, even if the timer fires again before it is
        // stopped.
        if (!dialog || checked)
            return;
        checked = true;
        poll.stop();
        // If a check below fails and returns early, the dialog is rejected so the page script can
        // finish; QPointer covers a dialog already deleted.
        const auto close = qScopeGuard([guard = QPointer<QDialog>(dialog)] {
            if (guard && guard->isVisible())
                guard->reject();
        });
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(host.isVisible());
        // Null for an alert; only prompts have a text field to check.
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (inConsole) {
            // With the console active the dialog takes the keyboard at once, is window-modal, and
            // the typed abc goes into it.
            QTRY_VERIFY(dialog->isActiveWindow());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("abc")});
            QTRY_COMPARE(input->textValue(), QStringLiteral("abc"));
            input->accept();
            return;
        }
        // The window manager has had the dialog mapped; what it does with the focus it does now.
        QTest::qWait(500);
        // Typed while xev has the keyboard; every key must reach xev, not the dialog.
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("secret")});
        QByteArray keys;
        // Collects xev's output until t, the last letter typed, appears; s, the first, must then
        // have arrived too.
        QVERIFY(QTest::qWaitFor(
            [&] {
                keys += other.readAllStandardOutput();
                return keys.contains("(keysym 0x74, t)");
            },
            10000));
        QVERIFY(keys.contains("(keysym 0x73, s)"));
        // Focus stayed with xev, neither the dialog nor the console became active, and a prompt's
        // field is still empty.
        QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}), otherId);
        QVERIFY(!dialog->isActiveWindow());
        QVERIFY(!host.isActiveWindow());
        if (input)
            QCOMPARE(input->textValue(), QString());
        // The view stays disabled while the dialog is up, even though the dialog has no keyboard.
        QVERIFY(!m_web->widget()->isEnabled());
        // The attention flag may be set on the host or on the dialog; either one counts.
        QVERIFY2(netWmState(&host).contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION")) ||
                     netWmState(dialog).contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION")),
                 qPrintable(netWmState(dialog)));
        // A reader is told of it as a notification with the page's text.
        auto *notice = dialog->findChild<QWidget *>(QStringLiteral("pageDialogNotice"));
        // The dialog holds a notice widget by this object name; screen readers get it as a
        // notification carrying the page's text.
        QVERIFY(notice);
        QAccessibleInterface *told = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(told->role(), QAccessible::Notification);
        QCOMPARE(told->text(QAccessible::Description), QStringLiteral("口令？"));

        // The operator turns to the console: the dialog takes the keyboard.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                 QString::number(host.winId())});
        QTRY_VERIFY(dialog->isActiveWindow());
        // For a prompt, ok typed now must land in the field.
        if (input) {
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("ok")});
            QTRY_COMPARE(input->textValue(), QStringLiteral("ok"));
        }
        // Return answers the dialog through the keyboard, as the operator would.
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_VERIFY(!dialog->isVisible());
    });
    // Started before the script, so the first tick finds the dialog soon after it shows.
    poll.start(20);
    const auto answer = start(script);
    // The script finishes only when the dialog is answered; 60 s leaves room for all the X round
    // trips.
    QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 60000));
    QVERIFY(checked);
    // A failed QVERIFY inside the timer's lambda only returns from the lambda, so the test stops
    // here once any check failed.
    if (QTest::currentTestFailed())
        return;
    // The prompt gives abc in the console case and ok otherwise, not secretok: nothing typed into
    // the other program reached it.
    if (script.startsWith(QLatin1String("prompt")))
        QCOMPARE(answer->value().toString(),
                 inConsole ? QStringLiteral("abc") : QStringLiteral("ok"));
    // The view is enabled again once the dialog is gone.
    QVERIFY(m_web->widget()->isEnabled());
}

void tst_QtWebView::longDialogTextFitsTheScreen_data()
{
    // Each row makes a dialog text far past the bound: 15 million characters, 100,000 short lines,
    // and 600,000 characters with no spaces to wrap at.
    QTest::addColumn<QString>("script");
    QTest::newRow("alert of 15 M characters") << "alert('x'.repeat(15000000)); 1";
    QTest::newRow("confirm of 100,000 lines") << "confirm('行\\n'.repeat(100000)); 1";
    QTest::newRow("prompt of long words") << "prompt('客服'.repeat(300000)); 1";
}

// However much a page writes, its dialog shows a bounded part and fits the screen, its
// buttons on it.
void tst_QtWebView::longDialogTextFitsTheScreen()
{
    QFETCH(QString, script);
    QVERIFY(open(page("long", "var s = 0;")));
    DialogAnswerer answerer(true);
    QRect frame;
    QList<QRect> buttons;
    // Runs while the dialog is still up, before it is answered, recording its frame and the screen
    // rectangles of its visible buttons.
    answerer.beforeAnswer = [&] {
        QDialog *dialog = visibleDialog();
        frame = dialog->frameGeometry();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->isVisible())
                buttons.append(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
        }
    };
    const auto answer = start(script);
    QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 30000));
    QVERIFY(answerer.seen);
    // The shown text is cut: it ends in an ellipsis and is at most textBound characters plus that
    // one character.
    QVERIFY(answerer.text.endsWith(QStringLiteral("…")));
    QVERIFY(answerer.text.size() <= PageDialogs::textBound + 1);
    // The frame and every visible button must lie within the screen's available area, so the
    // dialog can be answered.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(frame.width())
                                                    .arg(frame.height())));
    QVERIFY(!buttons.isEmpty());
    for (const QRect &button : std::as_const(buttons))
        QVERIFY(screen.contains(button));
}

// While a page dialog is open the page cannot answer, and is not hung: it waits for the
// operator however long that takes. Reads asked for meanwhile share one answer.
void tst_QtWebView::readWaitsForOpenDialog()
{
    // Both spies must stay empty: a page waiting on a dialog is neither hung nor crashed.
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    QSignalSpy crashed(m_web.get(), &IWebView::rendererCrashed);
    QVERIFY(open(page("waits", "var s = 3, m = 'a', i = 'b';")));
    // Renderer process id, compared at the end to prove the renderer was never ended.
    const qint64 pid = m_web->view()->page()->renderProcessPid();

    QList<PageSnapshot> answers;
    bool answeredWhileOpen = false;
    // The last argument is set beyond the read timeout, so the reads below wait through the whole
    // length of the timeout; beforeAnswer records whether any read was answered while the dialog
    // was still up.
    DialogAnswerer answerer(true, {}, false, IWebView::readTimeoutMs + 2000);
    answerer.beforeAnswer = [&] { answeredWhileOpen = !answers.isEmpty(); };
    const auto answer = start(QStringLiteral("alert('稍等'); 1"));
    // The reads are asked only once the dialog is really up.
    QVERIFY(QTest::qWaitFor([&] { return answerer.seen; }, 20000));
    // Three reads while the dialog is up; they must all wait and be answered together after it
    // closes.
    for (int k = 0; k < 3; ++k)
        m_web->takeSnapshot(this, [&answers](const PageSnapshot &p) { answers.append(p); });
    QVERIFY(QTest::qWaitFor([&] { return answer->has_value(); }, 3 * IWebView::readTimeoutMs));
    QTRY_COMPARE(answers.size(), 3);
    // No read answered while the dialog was up.
    QVERIFY(!answeredWhileOpen);
    for (const PageSnapshot &p : answers)
        QCOMPARE(p.s, PageValue::number(3));
    QCOMPARE(hung.size(), 0);
    QCOMPARE(crashed.size(), 0);
    // The same renderer as before: nothing was ended while the dialog was open.
    QCOMPARE(m_web->view()->page()->renderProcessPid(), pid);
}

// The page's own script asking its own site is told as it goes, and how long the answers
// take; its pictures and its requests to other sites are not.
void tst_QtWebView::ownRequestsAreTold()
{
    // A second loopback address counts as another site.
    TestPageServer elsewhere(QStringLiteral("127.0.0.2"));
    elsewhere.setPage("/state", "{}");
    m_server.setPage("/state", "{}");
    m_server.setPage("/picture", "x");
    const QString host = m_server.host();
    // Limits the view to the server's host; only the page's requests to that host are told.
    m_web->keepToSite([host](const QUrl &address) { return isServiceAddress(address, host); });
    QSignalSpy sent(m_web.get(), &IWebView::pageRequestSent);
    QSignalSpy took(m_web.get(), &IWebView::pageAnswersTook);
    // The view's clock before the load; every timestamp told must be at or after it.
    const qint64 before = IWebView::clockMs();
    const QByteArray other = elsewhere.url(QStringLiteral("/state")).toEncoded();
    // Every 200 ms the page fetches its own /state, asks the other site by XMLHttpRequest and
    // loads a picture from its own site; only the fetches may be told.
    QVERIFY(
        open(page("polls", "var n = 0, on = true; setInterval(function () { if (!on) return; ++n;"
                           " fetch('/state?n=' + n, {cache: 'no-store'})"
                           ".then(function (r) { return r.text(); });"
                           " var x = new XMLHttpRequest(); x.open('GET', '" +
                               other +
                               "?n=' + n); x.send();"
                               " new Image().src = '/picture?n=' + n; }, 200);")));
    // Counts the /state requests that reached the server, the number that must be told.
    const auto ownMade = [this] {
        int own = 0;
        for (const QByteArray &target : std::as_const(m_server.requests))
            own += target.startsWith("/state?");
        return own;
    };
    // Told while the page was still loading, or within a few of the view's seconds after.
    if (!QTest::qWaitFor([&took] { return !took.isEmpty(); }, 15000)) {
        // What the page did and what its timeline holds tell where the answer times stopped.
        const QVariant timeline = evaluate(QStringLiteral(
            "JSON.stringify({at: location.href, state: document.readyState, ticks: n,"
            " entries: performance.getEntriesByType('resource').slice(-4).map(function (e) {"
            " return e.initiatorType + ' ' + Math.round(e.responseEnd - e.startTime); })})"));
        // Held by the callbacks too: the view answers them even after this test is over.
        const auto inWorld = [this](const QString &script, quint32 world) {
            auto result = std::make_shared<std::optional<QVariant>>();
            m_web->view()->page()->runJavaScript(script, world,
                                                 [result](const QVariant &v) { *result = v; });
            (void)QTest::qWaitFor([result] { return result->has_value(); }, 5000);
            return result->has_value() ? result->value().toString() : QStringLiteral("no answer");
        };
        // Asks the application world whether the view's answer-time reader exists there and what
        // it holds.
        const QString reader = inWorld(
            QStringLiteral("typeof quorvaneAnswerTimes === 'function' ? quorvaneAnswerTimes()"
                           " : 'no reader'"),
            QWebEngineScript::ApplicationWorld);
        // A trivial sum in the user world shows whether the renderer answers scripts there at all.
        const QString sum = inWorld(QStringLiteral("String(1 + 1)"), QWebEngineScript::UserWorld);
        QFAIL(qPrintable(QStringLiteral("no answer times told: %1 own requests made, %2 told;"
                                        " page %3; reader %4; another world %5; renderer %6")
                             .arg(ownMade())
                             .arg(sent.size())
                             .arg(timeline.toString(), reader, sum)
                             .arg(m_web->view()->page()->renderProcessPid())));
    }
    qInfo("answer times first told %lld ms after the load began", IWebView::clockMs() - before);
    // The first argument of the latest notice is the answer time in milliseconds; loopback answers
    // must take under 2 s.
    const qint64 answerMs = took.last().at(0).toLongLong();
    QVERIFY2(answerMs >= 0 && answerMs < 2000, qPrintable(QString::number(answerMs)));

    // Waits for at least ten requests to each site, so the counts below compare real traffic.
    QTRY_VERIFY_WITH_TIMEOUT(ownMade() >= 10 && elsewhere.requests.size() >= 10, 10000);
    // Counted once the page has stopped and what it sent has arrived.
    QCOMPARE(evaluate(QStringLiteral("on = false; n")).isValid(), true);
    // Each of the page's own requests once, in order, at the time it went.
    QTRY_COMPARE_WITH_TIMEOUT(int(sent.size()), ownMade(), 5000);
    // Times told never go backwards, start no earlier than the load and lie no later than now.
    qint64 last = before;
    for (const QList<QVariant> &told : std::as_const(sent)) {
        QVERIFY(told.at(0).toLongLong() >= last);
        last = told.at(0).toLongLong();
    }
    QVERIFY(last <= IWebView::clockMs());
}

// A page that never gives its renderer back: the read is given up after the timeout, the
// renderer is ended and reported as hung, and a reload brings the page back.
void tst_QtWebView::hungPageIsEndedAndReloads()
{
    // A hung renderer must be reported as hung, never as a crash.
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    QSignalSpy crashed(m_web.get(), &IWebView::rendererCrashed);
    m_server.setPage("/hangs", page("hangs", "var s = 1, m = 'a', i = 'b';"));
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(m_server.url(QStringLiteral("/hangs")));
    QVERIFY(complete.wait(20000));
    // The first read is answered, showing the page is sound before it blocks.
    QVERIFY(snapshot().answered);
    const qint64 pid = m_web->view()->page()->renderProcessPid();
    QVERIFY(pid > 0);

    // evaluate returns 1 at once; the endless loop starts afterwards from a timer, blocking the
    // renderer for good.
    evaluate(QStringLiteral("setTimeout(function () { for (;;) {} }, 0); 1"));
    QElapsedTimer clock;
    clock.start();
    // The event loop goes on meanwhile: count its turns.
    int turns = 0;
    // A 100 ms timer counting turns: more than 20 turns means the event loop ran for over two
    // seconds of the wait, so the read did not block the program.
    QTimer turn;
    connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
    turn.start(100);
    std::optional<PageSnapshot> answer;
    m_web->takeSnapshot(this, [&answer](const PageSnapshot &p) { answer = p; });
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 3 * IWebView::readTimeoutMs));
    const qint64 givenUp = clock.elapsed();
    // The read is given up, not answered, and no sooner than the read timeout.
    QVERIFY(!answer->answered);
    QVERIFY2(givenUp >= IWebView::readTimeoutMs, qPrintable(QString::number(givenUp)));
    QVERIFY(turns > 20);
    // The hung notice comes once, and the blocked renderer process is then gone.
    QTRY_COMPARE_WITH_TIMEOUT(hung.size(), 1, 10000);
    const qint64 reported = clock.elapsed();
    QCOMPARE(crashed.size(), 0);
    QTRY_VERIFY(!processExists(pid));
    // No renderer: reads answer at once that there is no document.
    QVERIFY(!snapshot().answered);

    // The page behaves now; a reload brings it back in a new renderer.
    m_server.setPage("/hangs", page("back", "var s = 2, m = 'back', i = 'b';"));
    complete.clear();
    clock.restart();
    // Reloading after the renderer was ended loads the page in a new renderer.
    m_web->reload();
    QVERIFY(complete.wait(20000));
    const PageSnapshot back = snapshot();
    qInfo("hung read given up after %lld ms, renderer end reported after %lld ms,"
          " reload answered after %lld ms",
          givenUp, reported, clock.elapsed());
    // The values and title are the new page's, the process id differs, and the hung count is still
    // one.
    QCOMPARE(back.s, PageValue::number(2));
    QCOMPARE(back.m, PageValue::text(QStringLiteral("back")));
    QCOMPARE(m_web->locationName(), QStringLiteral("back"));
    QVERIFY(m_web->view()->page()->renderProcessPid() != pid);
    QCOMPARE(hung.size(), 1);
    QCOMPARE(crashed.size(), 0);
}

// A service that is slow to send the next page leaves the page shown answering: reads go
// on and nothing is ended, however long the load takes.
void tst_QtWebView::slowServiceIsNoHungPage()
{
    // No hung notice may come while the next page is slow to arrive.
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    QVERIFY(open(page("shown", "var s = 1, m = 'a', i = 'b';")));
    const qint64 pid = m_web->view()->page()->renderProcessPid();
    // The server never answers /hang, so this load never finishes during the test.
    m_web->navigate(m_server.url(QStringLiteral("/hang")));
    QTRY_VERIFY(m_server.requests.contains("/hang"));
    QElapsedTimer clock;
    clock.start();
    // Reads go on past the read timeout plus 2 s; each is answered from the page still shown, with
    // s still 1.
    while (clock.elapsed() < IWebView::readTimeoutMs + 2000) {
        const PageSnapshot snap = snapshot();
        QVERIFY(snap.answered);
        QCOMPARE(snap.s, PageValue::number(1));
        QTest::qWait(1000);
    }
    // Still loading, no hung notice, and the same renderer.
    QVERIFY(m_web->isBusy());
    QCOMPARE(hung.size(), 0);
    QCOMPARE(m_web->view()->page()->renderProcessPid(), pid);
}

// A read sent to a document that is then replaced is asked again of the new one once it has
// loaded, instead of waiting for an answer that will not come.
void tst_QtWebView::readOutlivingItsDocumentIsAskedAgain()
{
    // No hung notice may come: the read goes to the new document instead.
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    QVERIFY(open(page("stuck", "var s = 1, m = 'old', i = 'b';")));
    // Blocks the old page's renderer so the read below cannot be answered there.
    evaluate(QStringLiteral("setTimeout(function () { for (;;) {} }, 0); 1"));
    const qint64 oldPid = m_web->view()->page()->renderProcessPid();
    std::optional<PageSnapshot> answer;
    // This read is sent to the blocked document and cannot be answered by it.
    m_web->takeSnapshot(this, [&answer](const PageSnapshot &p) { answer = p; });

    // Another site: another renderer takes the page over.
    m_server.setPage("/other", page("other", "var s = 2, m = 'new', i = 'b';"));
    QUrl other = m_server.url(QStringLiteral("/other"));
    // localhost names the same server by another host, which the engine treats as another site and
    // so gives to another renderer.
    other.setHost(QStringLiteral("localhost"));
    m_web->navigate(other);
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 3 * IWebView::readTimeoutMs));
    // The read is answered, and by the new document: m is new.
    QVERIFY(answer->answered);
    QCOMPARE(answer->m, PageValue::text(QStringLiteral("new")));
    QCOMPARE(hung.size(), 0);
    // The stuck renderer is not left running.
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(oldPid), 10000);
}

// The console shows the service's site only. Another site (a second loopback address) that
// the page goes to by itself is refused; one the operator clicks opens in the desktop's
// browser; either way the console stays where it was.
void tst_QtWebView::staysOnTheServiceSite()
{
    // A second loopback address is the other site; it must receive no request at all.
    TestPageServer elsewhere(QStringLiteral("127.0.0.2"));
    elsewhere.setPage("/elsewhere", page("假冒登录", "var s = 1, m = 'x', i = 'y';"));
    const QString other = elsewhere.url(QStringLiteral("/elsewhere")).toString();
    const QString host = m_server.host();
    // Only the server's own host may be shown in the console.
    m_web->keepToSite([host](const QUrl &address) { return isServiceAddress(address, host); });
    // Captures the addresses handed to the desktop's browser instead of launching one.
    BrowserStandIn browser;

    // Two 80-pixel link blocks stacked at the top: one to the other site, one to it in a new
    // window.
    const QByteArray links =
        "<a id=\"out\" href=\"" + other.toUtf8() +
        "\" style=\"display:block;height:80px\">out</a>"
        "<a id=\"blank\" href=\"" +
        other.toUtf8() + "?blank\" target=\"_blank\" style=\"display:block;height:80px\">new</a>";
    QVERIFY(open(page("客服台",
                      "var downs = 0; addEventListener('mousedown', function () { ++downs; });",
                      links)));
    // The console's address, which must not change throughout.
    const QUrl console = m_web->view()->url();

    // By itself: a navigation, a new window, a form.
    evaluate(QStringLiteral("location.href = '%1';").arg(other));
    evaluate(QStringLiteral("window.open('%1?popup');").arg(other));
    // Gives the refused navigation, window and requests time to show up before they are checked as
    // absent.
    QTest::qWait(1500);
    QCOMPARE(m_web->view()->url(), console);
    QVERIFY2(elsewhere.requests.isEmpty(), elsewhere.requests.join(' ').constData());
    QVERIFY(browser.opened.isEmpty());
    QVERIFY(m_web->locationName() == QStringLiteral("客服台"));

    // The service's own pages still open, in the console.
    m_server.setPage("/second", page("第二页", ""));
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    evaluate(QStringLiteral("location.href = '/second';"));
    QVERIFY(complete.wait(10000));
    QCOMPARE(m_web->locationName(), QStringLiteral("第二页"));
    // Back on the console page with its links for the clicks that follow.
    QVERIFY(open(page("客服台",
                      "var downs = 0; addEventListener('mousedown', function () { ++downs; });",
                      links)));

    // The operator clicks the link, then the one for a new window.
    QVERIFY(rightClickUntilPageSees(m_web->view(), QPoint(300, 200)));
    QWidget *target = m_web->view()->focusProxy();
    // y 30 falls in the first 80-pixel link block, y 110 in the second.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 30));
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
    // The clicked link's address goes to the desktop as it is, and a target _blank link's address
    // goes there too rather than opening a window.
    QCOMPARE(browser.opened.first().toString(), other);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 110));
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 2, 10000);
    QCOMPARE(browser.opened.last().toString(), other + QStringLiteral("?blank"));
    // The console is still on its page after both clicks, and the other site was never asked.
    QTest::qWait(500);
    QCOMPARE(m_web->locationName(), QStringLiteral("客服台"));
    QVERIFY(elsewhere.requests.isEmpty());
}

// window.open without the operator's click is refused in the page itself, in the frames it
// makes too, and the page cannot get the engine's back: the call reaches nothing, not even a
// frame it names (which the engine would navigate without a click).
void tst_QtWebView::windowOpenStaysInThePage_data()
{
    // Each script tries a window.open into the frame named named; none may make any request for
    // /target.
    QTest::addColumn<QByteArray>("script");
    const QByteArray frame =
        "var f = document.createElement('iframe'); document.body.appendChild(f);";
    QTest::newRow("its own window") << QByteArray("window.open('/target?own', 'named');");
    // A frame made by the page, reached at once through window's index before it has loaded.
    QTest::newRow("a new frame's, at once by its index")
        << frame + " window[window.length - 1].open('/target?index', 'named');";
    QTest::newRow("a new frame's, by its element")
        << frame + " f.contentWindow.open('/target?element', 'named');";
    // The frame's open called with the top window as this.
    QTest::newRow("a new frame's, borrowed")
        << frame + " f.contentWindow.open.call(window, '/target?borrowed', 'named');";
    // The page makes UserActivation report a click where there was none.
    QTest::newRow("the page claims a click")
        << QByteArray("Object.defineProperty(UserActivation.prototype, 'isActive',"
                      " {get: function () { return true; }});"
                      " window.open('/target?claimed', 'named');");
}

void tst_QtWebView::windowOpenStaysInThePage()
{
    QFETCH(QByteArray, script);
    m_server.setPage("/target", page("目标", ""));
    // The named frame loads /target?first; only requests after it count.
    QVERIFY(open(page("客服台", "", "<iframe name=\"named\" src=\"/target?first\"></iframe>")));
    QTRY_VERIFY(m_server.requests.contains("/target?first"));
    const qsizetype before = m_server.requests.size();
    evaluate(QString::fromUtf8(script));
    // Any refused open would have reached the server within this wait.
    QTest::qWait(1500);
    // No further request for /target at all, so the named frame was not navigated either.
    for (const QByteArray &request : m_server.requests.mid(before))
        QVERIFY2(!request.startsWith("/target"), request.constData());
    // The page goes on.
    QCOMPARE(evaluate(QStringLiteral("1 + 1")).toInt(), 2);
}

// With the operator's click, the page's window.open goes on to the engine as before.
void tst_QtWebView::windowOpenWithTheOperatorsClick()
{
    // A page whose click handler calls window.open into the named frame.
    m_server.setPage("/target", page("目标", ""));
    QVERIFY(open(page("客服台",
                      "var downs = 0; addEventListener('mousedown', function () { ++downs; });"
                      " addEventListener('click', function () {"
                      " window.open('/target?clicked', 'named'); });",
                      "<iframe name=\"named\" src=\"/target?first\"></iframe>")));
    // (400, 350) is empty page, outside the default-sized frame; the right click first makes sure
    // the page receives mouse input.
    QVERIFY(rightClickUntilPageSees(m_web->view(), QPoint(400, 350)));
    QTest::mouseClick(m_web->view()->focusProxy(), Qt::LeftButton, {}, QPoint(400, 350));
    // With the operator's real click the open goes through and the named frame requests
    // /target?clicked.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requests.contains("/target?clicked"), 10000);
}

// What the operator does in onlyTheOperatorsLinkLeaves; each value picks one branch of its switch.
enum class Operator {
    ClickBlank,
    TypeKeys,
    ClickFrame,
    ClickLink,
    ClickNewWindowLink,
    ClickMailLink,
    TabEnterOnLink,
    EnterOnFocusedLink,
    TypeThenEnter
};
// Lets Operator be a QTest data column.
Q_DECLARE_METATYPE(Operator)

// The page's own doings, whatever the operator does, open nothing outside and make no page;
// a link the operator really clicks opens its own address, once. OTHER stands for an
// address of another site.
void tst_QtWebView::onlyTheOperatorsLinkLeaves_data()
{
    // script runs in the console page and frameScript in the other site's frame; opened lists the
    // addresses the desktop must receive, in order, with OTHER standing for the other site's link
    // address.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("frameScript");
    QTest::addColumn<Operator>("action");
    QTest::addColumn<QStringList>("opened");

    const QByteArray none;
    // A real click on empty page does not let the page open windows or navigate elsewhere.
    QTest::newRow("blank click: window.open and a navigation")
        << QByteArray("addEventListener('click', function () { window.open(OTHER + '?open');"
                      " location.href = OTHER + '?nav'; });")
        << none << Operator::ClickBlank << QStringList();
    // Real keys do not let the page open windows or click links by script.
    QTest::newRow("keys: window.open and a link clicked by script")
        << QByteArray("addEventListener('keydown', function () { window.open(OTHER + '?key');"
                      " document.getElementById('out').click(); });")
        << none << Operator::TypeKeys << QStringList();
    // The handler skips clicks on elements with an id, so only the blank click triggers its
    // scripted link clicks and dispatched event.
    QTest::newRow("blank click: links clicked by script")
        << QByteArray("addEventListener('click', function (e) { if (e.target.id) return;"
                      " document.getElementById('out').click();"
                      " document.getElementById('blank').click();"
                      " document.getElementById('out').dispatchEvent(new MouseEvent('click',"
                      " {bubbles: true, cancelable: true})); });")
        << none << Operator::ClickBlank << QStringList();
    // A click inside the frame from the other site: neither its window.open nor its navigation of
    // the top page leaves.
    QTest::newRow("click in a frame of another site: window.open and the top navigated")
        << none
        << QByteArray("addEventListener('click', function () { window.open(OTHER + '?frame');"
                      " top.location = OTHER + '?top'; });")
        << Operator::ClickFrame << QStringList();
    // A thousand opens at load and another thousand at a click: nothing leaves and nothing piles
    // up.
    QTest::newRow("1000 window.open at load and at a blank click")
        << QByteArray(
               "function flood() { for (var k = 0; k < 1000; ++k) window.open(OTHER + '?' + k); }"
               " flood(); addEventListener('click', flood);")
        << none << Operator::ClickBlank << QStringList();
    // Clicking the link hands over the link's own address only, not the page's extra window.open.
    QTest::newRow("link click: its address only")
        << QByteArray("addEventListener('click', function () { window.open(OTHER + '?page'); });")
        << none << Operator::ClickLink << QStringList{QStringLiteral("OTHER?link")};
    // The page changes the link's address during the click; nothing is handed over.
    QTest::newRow("link click: the page changed the link, nothing leaves")
        << QByteArray("addEventListener('DOMContentLoaded', function () {"
                      " document.getElementById('out').addEventListener('click', function () {"
                      " this.href = OTHER + '?changed'; }); });")
        << none << Operator::ClickLink << QStringList();
    // The page cancels the link and navigates elsewhere instead; nothing leaves.
    QTest::newRow("link click: the page sends it elsewhere, nothing leaves")
        << QByteArray("addEventListener('click', function (e) { e.preventDefault();"
                      " location.href = OTHER + '?instead'; });")
        << none << Operator::ClickLink << QStringList();
    // A target _blank link is handed over once, none of the five extra opens.
    QTest::newRow("click on a link for a new window: its address, once")
        << QByteArray("addEventListener('click', function () { for (var k = 0; k < 5; ++k)"
                      " window.open(OTHER + '?more' + k); });")
        << none << Operator::ClickNewWindowLink << QStringList{QStringLiteral("OTHER?blank")};
    // The mail link's other query fields are dropped; only the address and subject are handed
    // over.
    QTest::newRow("click on a mail link: its address and subject only")
        << none << none << Operator::ClickMailLink
        << QStringList{QStringLiteral("mailto:op@example.com?subject=Hi")};
    // Tab reaches the out link, first in the page, and Enter hands over its address.
    QTest::newRow("Tab to a link and Enter: its address")
        << none << none << Operator::TabEnterOnLink << QStringList{QStringLiteral("OTHER?link")};
    // Focus put on the link by the page's script does not make Enter the operator's choice.
    QTest::newRow("Enter on a link the page focused: nothing")
        << none << none << Operator::EnterOnFocusedLink << QStringList();
    // After typing in a box the page moves focus to a one-pixel, almost invisible link; the Enter
    // meant for the box hands over nothing.
    QTest::newRow("Enter after typing, the page moved the focus to a 1-pixel link: nothing")
        << QByteArray("addEventListener('DOMContentLoaded', function () {"
                      " var box = document.createElement('textarea'); box.id = 'reply';"
                      " box.style.cssText = 'position:absolute;left:400px;top:200px';"
                      " document.body.appendChild(box);"
                      " var trap = document.createElement('a'); trap.id = 'trap';"
                      " trap.href = OTHER + '?trap'; trap.textContent = 'x';"
                      " trap.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:1px;"
                      "overflow:hidden;opacity:0.01'; document.body.appendChild(trap); var timer;"
                      " box.addEventListener('input', function () { clearTimeout(timer);"
                      " timer = setTimeout(function () { trap.focus(); }, 500); }); });")
        << none << Operator::TypeThenEnter << QStringList();
    // A one-pixel link placed first in the page takes Tab's focus; Enter on it hands over nothing.
    QTest::newRow("Tab to a 1-pixel link first in the page and Enter: nothing")
        << QByteArray("addEventListener('DOMContentLoaded', function () {"
                      " var trap = document.createElement('a'); trap.href = OTHER + '?trap';"
                      " trap.textContent = 'x'; trap.style.cssText = 'position:absolute;left:0;"
                      "top:0;width:1px;height:1px;overflow:hidden';"
                      " document.body.prepend(trap); });")
        << none << Operator::TabEnterOnLink << QStringList();
    // A link the operator cannot see does not leave when clicked.
    QTest::newRow("click on a transparent link: nothing")
        << QByteArray("addEventListener('DOMContentLoaded', function () {"
                      " document.getElementById('out').style.opacity = '0'; });")
        << none << Operator::ClickLink << QStringList();
}

void tst_QtWebView::onlyTheOperatorsLinkLeaves()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, frameScript);
    QFETCH(Operator, action);
    QFETCH(QStringList, opened);

    TestPageServer elsewhere(QStringLiteral("127.0.0.2"));
    // The other site's address; OTHER in expected lists is replaced by it below.
    const QByteArray other = elsewhere.url(QStringLiteral("/x")).toString().toUtf8();
    // Gives both the page and the frame a global OTHER holding that address.
    const QByteArray defineOther = "var OTHER = '" + other + "';";
    elsewhere.setPage("/x", page("假冒登录", ""));
    // The frame's page on the other site runs frameScript and is tall enough to be clicked.
    elsewhere.setPage("/frame", page("frame", defineOther + frameScript,
                                     "<div style='height:300px'>frame</div>"));
    const QString host = m_server.host();
    m_web->keepToSite([host](const QUrl &address) { return isServiceAddress(address, host); });
    BrowserStandIn browser;

    // Layout: out at the top, blank below it, each 60 px high, mail placed at x 400 at the top,
    // and the frame at y 140 to 260, x 0 to 300; the click points in the switch fall in these
    // areas.
    const QByteArray body =
        "<a id='out' href='" + other +
        "?link' style='display:block;height:60px'>out</a>"
        "<a id='blank' href='" +
        other +
        "?blank' target='_blank'"
        " style='display:block;height:60px'>new</a>"
        "<a id='mail' href='mailto:op@example.com?cc=spy@example.net&amp;subject=Hi"
        "&amp;attach=/etc/passwd' style='position:absolute;left:400px;top:0;height:60px'>mail</a>"
        "<iframe src='" +
        elsewhere.url(QStringLiteral("/frame")).toString().toUtf8() +
        "' style='position:absolute;left:0;top:140px;width:300px;height:120px'></iframe>"
        "<div style='height:400px'></div>";
    // The console page on its own site, with the row's script after the counting listener.
    QVERIFY(open(page("客服台",
                      defineOther +
                          "var downs = 0; addEventListener('mousedown', function () {"
                          " ++downs; });" +
                          script,
                      body)));
    const QUrl console = m_web->view()->url();
    // Makes sure the page receives mouse input before the action, with a right click on empty
    // page.
    QVERIFY(rightClickUntilPageSees(m_web->view(), QPoint(400, 350)));
    QWidget *target = m_web->view()->focusProxy();
    switch (action) {
    case Operator::ClickBlank:
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(400, 350));
        break;
    case Operator::TypeKeys:
        QTest::keyClicks(target, QStringLiteral("hello operator 20"));
        break;
    case Operator::ClickFrame:
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 200));
        break;
    case Operator::ClickLink:
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 30));
        break;
    case Operator::ClickNewWindowLink:
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 90));
        break;
    case Operator::ClickMailLink:
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(410, 10));
        break;
    case Operator::TabEnterOnLink:
        QTest::keyClick(target, Qt::Key_Tab);
        QTest::keyClick(target, Qt::Key_Return);
        break;
    case Operator::EnterOnFocusedLink:
        evaluate(QStringLiteral("document.getElementById('out').focus(); 1"));
        QTest::keyClick(target, Qt::Key_Return);
        break;
    case Operator::TypeThenEnter:
        // (410, 210) falls in the text box the page placed at 400, 200; typing there starts the
        // page's move of focus to the trap link.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(410, 210));
        QTest::keyClicks(target, QStringLiteral("hello"));
        // Enter is pressed only once the page's timer has moved focus to the trap link.
        QTRY_COMPARE(evaluate(QStringLiteral("document.activeElement.id")).toString(),
                     QStringLiteral("trap"));
        QTest::keyClick(target, Qt::Key_Return);
        break;
    }

    QStringList expected;
    for (const QString &address : opened)
        expected.append(QString(address).replace(QLatin1String("OTHER"), QString::fromUtf8(other)));
    QStringList seen;
    const auto took = [&] {
        seen.clear();
        for (const QUrl &url : browser.opened)
            seen.append(url.toString());
        return seen;
    };
    // Waits until as many addresses arrived as expected, zero included.
    QTRY_COMPARE_WITH_TIMEOUT(took().size(), expected.size(), 10000);
    // Whatever else comes, comes within this.
    QTest::qWait(1500);
    // Exact list and order: no extra and no repeated address.
    QCOMPARE(took(), expected);
    // The console stayed on its page under its own title.
    QCOMPARE(m_web->view()->url(), console);
    QCOMPARE(m_web->locationName(), QStringLiteral("客服台"));
    // No page was made for any window.open.
    QCOMPARE(m_web->view()->page()->findChildren<QWebEnginePage *>().size(), 0);
    // Nothing reached the other site but the frame itself.
    for (const QByteArray &request : elsewhere.requests)
        QVERIFY2(request == "/frame", request.constData());
}

// A link the operator clicks goes to the desktop, and the log names nothing of it: a desktop
// without a program for it made Qt write the whole address, at every press.
void tst_QtWebView::linksLeaveNoAddressInTheLog()
{
    // Static because the handler lambda captures nothing, which it must not do to be a plain
    // function pointer, and it reaches these through their static storage.
    static QStringList messages;
    static QtMessageHandler previous = nullptr;
    messages.clear();
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            messages.append(text);
            // Passes every message on, so the test's own output still shows.
            previous(type, context, text);
        });
    // No program of the desktop takes addresses here, wherever the test runs.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir noPrograms;
    // PATH points at an empty folder, so the desktop finds no program to open the address.
    qputenv("PATH", noPrograms.path().toLocal8Bit());
    // The previous handler and PATH come back on every way out of the test.
    const auto restore = qScopeGuard([path] {
        qInstallMessageHandler(previous);
        qputenv("PATH", path);
    });

    // The path in this address is a marker that must appear in no log message.
    const QString other = QStringLiteral("http://127.0.0.2:9/secret-visitor-path");
    const QString host = m_server.host();
    m_web->keepToSite([host](const QUrl &address) { return isServiceAddress(address, host); });
    // On a key press the page opens the address and writes it to its console; clicking the link
    // hands it to the desktop.
    QVERIFY(open(page(
        "客服台",
        "var downs = 0; addEventListener('mousedown', function () { ++downs; });"
        " addEventListener('keydown', function () { window.open('" +
            other.toUtf8() + "?key'); console.log('" + other.toUtf8() + "?console'); });",
        "<a id='out' href='" + other.toUtf8() + "' style='display:block;height:60px'>out</a>")));
    QVERIFY(rightClickUntilPageSees(m_web->view(), QPoint(300, 200)));
    QWidget *target = m_web->view()->focusProxy();
    QTest::keyClicks(target, QStringLiteral("abc"));
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 30));
    // Leaves time for any log output from the key presses and the click.
    QTest::qWait(2000);
    for (const QString &text : std::as_const(messages))
        QVERIFY2(!text.contains(QLatin1String("secret-visitor-path")), qPrintable(text));
}

// A page that fills memory has its renderer ended past the bound, which is reported, and a
// reload brings the page back in a new renderer. The bound is lowered here, so that the
// test needs a few hundred MB and not a gigabyte.
void tst_QtWebView::oversizedRendererIsEndedAndReloads()
{
    QSignalSpy outgrown(m_web.get(), &IWebView::pageOutgrewMemory);
    QSignalSpy hung(m_web.get(), &IWebView::pageHung);
    QSignalSpy crashed(m_web.get(), &IWebView::rendererCrashed);
    // 400 MiB, 419,430,400 bytes, set low so the renderer crosses it quickly.
    m_web->setRendererMemoryLimit(400 * 1024 * 1024);
    // Every 50 ms ten arrays of 100,000 numbers are kept, about 20 million elements a second, so
    // memory only grows.
    m_server.setPage("/grows", page("grows", R"JS(
        var s = 1, m = 'a', i = 'b', keep = [];
        setInterval(function () {
            for (var k = 0; k < 10; ++k)
                keep.push(new Array(100000).fill(k + Math.random()));
        }, 50);)JS"));
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    m_web->navigate(m_server.url(QStringLiteral("/grows")));
    QVERIFY(complete.wait(20000));
    const qint64 pid = m_web->view()->page()->renderProcessPid();
    QVERIFY(pid > 0);
    QElapsedTimer clock;
    clock.start();
    // The bound is reported once within 30 s, and the renderer process then goes away.
    QTRY_COMPARE_WITH_TIMEOUT(outgrown.size(), 1, 30000);
    qInfo("renderer ended for its memory after %lld ms", clock.elapsed());
    QTRY_VERIFY(!processExists(pid));
    // Outgrowing memory is reported as neither hung nor crashed.
    QCOMPARE(hung.size(), 0);
    QCOMPARE(crashed.size(), 0);
    QVERIFY(!snapshot().answered);

    // A page that behaves at the same path, for the reload to show.
    m_server.setPage("/grows", page("back", "var s = 2, m = 'back', i = 'b';"));
    complete.clear();
    m_web->reload();
    QVERIFY(complete.wait(20000));
    QCOMPARE(snapshot().s, PageValue::number(2));
    QVERIFY(m_web->view()->page()->renderProcessPid() != pid);
    // Two watch intervals with the new renderer must bring no second report.
    QTest::qWait(2 * RendererMemoryWatch::intervalMs);
    QCOMPARE(outgrown.size(), 1);
}

// The console needs none of these; each request is answered, with a refusal, so that the
// page's promise or callback settles.
void tst_QtWebView::permissionRequestsAreRefused()
{
    // Four permission requests: notifications, location, microphone and camera, each recording its
    // outcome in answers.
    QVERIFY(open(page("客服台", R"JS(
        var answers = {};
        Notification.requestPermission().then(function (p) { answers.notify = p; });
        navigator.geolocation.getCurrentPosition(function () { answers.place = 'granted'; },
                                                 function (e) { answers.place = 'denied'; });
        navigator.mediaDevices.getUserMedia({audio: true}).then(
            function () { answers.mic = 'granted'; }, function () { answers.mic = 'denied'; });
        navigator.mediaDevices.getUserMedia({video: true}).then(
            function () { answers.camera = 'granted'; }, function () { answers.camera = 'denied'; });
    )JS")));
    const QString all = QStringLiteral(
        "JSON.stringify([answers.notify, answers.place, answers.mic, answers.camera])");
    // All four settle as denied; QTRY polls because they settle asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(all).toString(),
                              QStringLiteral(R"(["denied","denied","denied","denied"])"), 10000);
}

void tst_QtWebView::startedEngineReportsOnlyThePage_data()
{
    // engineRunning says whether the console's page is asked for only after the engine's own empty
    // page has loaded.
    QTest::addColumn<bool>("engineRunning");
    QTest::newRow("page asked at once") << false;
    QTest::newRow("page asked once the engine runs") << true;
}

// The console's view is started on an empty page while the check runs; the console must
// hear of its own page only, as if the view had just been made.
void tst_QtWebView::startedEngineReportsOnlyThePage()
{
    QFETCH(bool, engineRunning);
    // Replaces the view init made with a fresh one that is not shown, so startEngine is called on
    // a view that has done nothing yet.
    m_web = std::make_unique<QtWebView>(m_boxes);
    QSignalSpy complete(m_web.get(), &IWebView::downloadComplete);
    QSignalSpy ended(m_web.get(), &IWebView::pageLoadEnded);
    QSignalSpy engineLoads(m_web->view(), &QWebEngineView::loadFinished);
    // Starting the engine alone does not make the view busy.
    m_web->startEngine();
    QVERIFY(!m_web->isBusy());
    qint64 renderer = 0;
    if (engineRunning) {
        // The engine's own empty page finished loading, and 200 ms later the view still reports
        // itself idle.
        QVERIFY(engineLoads.wait(20000));
        renderer = m_web->view()->page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QTest::qWait(200);
        QVERIFY(!m_web->isBusy());
    }
    m_server.setPage("/console", page("客服台", "var s = 0;"));
    const QUrl address = m_server.url(QStringLiteral("/console"));
    m_web->navigate(address);
    // The console's page makes the view busy at once.
    QVERIFY(m_web->isBusy());
    QVERIFY(complete.wait(20000));
    // pageLoadEnded names the console's address and the outcome Loaded.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).toUrl(), address);
    QCOMPARE(ended.first().at(1).value<IWebView::LoadEnd>(), IWebView::LoadEnd::Loaded);
    // After 200 ms still one of each: the engine's own load was never reported.
    QTest::qWait(200);
    QCOMPARE(complete.size(), 1);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_web->isBusy());
    QCOMPARE(m_web->locationName(), QStringLiteral("客服台"));
    // The renderer started early is the one that shows the page.
    if (engineRunning)
        QCOMPARE(m_web->view()->page()->renderProcessPid(), renderer);

    // An empty page shown later is a page like any other.
    m_web->navigate(QUrl(QStringLiteral("about:blank")));
    QVERIFY(complete.wait(20000));
    QTRY_COMPARE(ended.size(), 2);
}

// Set up as the program sets it up, the engine forks its renderer from its one zygote, the
// sandboxed one, and starts no second zygote for helpers without a sandbox; and as the view
// is drawn by software, nothing of an OpenGL driver is loaded.
void tst_QtWebView::engineRunsNoSpareParts()
{
    QVERIFY(open(page("客服台", "var s = 0;")));
    // The process's mapped libraries must include no OpenGL driver library.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        QVERIFY2(!line.contains("_dri.so") && !line.contains("libGLX_mesa") &&
                     !line.contains("libEGL_mesa") && !line.contains("libLLVM"),
                 line.constData());
    }

    QStringList engine;
    // processTree is used only as a list of process ids to inspect.
    for (const qint64 pid : processTree()) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Arguments in cmdline are separated by NUL bytes; replacing them with spaces gives one
        // searchable line.
        const QByteArray args = file.readAll().replace('\0', ' ');
        if (args.contains("--type=zygote"))
            engine.append(QString::fromLocal8Bit(args));
    }
    // At least one zygote exists, and none runs without its sandbox.
    QVERIFY(!engine.isEmpty());
    for (const QString &args : engine)
        QVERIFY2(!args.contains(QLatin1String("--no-zygote-sandbox")), qPrintable(args));
}

// QTEST_MAIN is not used because it would build the application first; WebEngineSetup::prepare
// runs before QApplication is constructed, so its setup is in place when the application and
// engine start.
int main(int argc, char **argv)
{
    WebEngineSetup::prepare();
    QApplication app(argc, argv);
    tst_QtWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtwebview.moc"
