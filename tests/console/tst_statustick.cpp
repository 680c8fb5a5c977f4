/*
 * Table-driven unit tests for the pure StatusTick decision step, with no window, browser or player
 * involved. Each Row gathers every input of one tick: a page snapshot, the stored status and
 * message, the ring settings, the status names and the window state. Row::input turns it into a
 * StatusTick::Input, and StatusTick::run returns an Output. The test checks the menu flag, the
 * optional title, the optional stored message and status, and the action string that
 * StatusTick::describe renders. Further tests cover long messages that were cut, remembered across
 * ticks by length and digest, the waiting output, sound address formatting, and which player tag
 * restarts on a media change.
 */
#include "console/StatusTick.h"

#include <QTest>

namespace QTest {
// Lets QCOMPARE print a PageValue through its debugText when a check fails; QTest takes ownership
// of the returned buffer and frees it with delete[], hence qstrdup.
template <> char *toString(const PageValue &value)
{
    return qstrdup(value.debugText().toUtf8().constData());
}
} // namespace QTest

namespace {

// Indexed by s, so s 0 to 3 get these names in the title; rows with s 7 therefore expect no title.
const QStringList statusText = {QStringLiteral("正常"), QStringLiteral("您有新信息"),
                                QStringLiteral("有客户呼叫"), QStringLiteral("呼叫已接通")};
// The location name most rows share; rows about other pages replace it.
const QString consolePage = QStringLiteral("对话 - 珀薇兰客服台");

// Sets answered, so rows built this way stand for a read that came back with these three values,
// unlike PageSnapshot() or PageSnapshot::lostRead() in other rows.
PageSnapshot page(const PageValue &s, const PageValue &m, const PageValue &i)
{
    PageSnapshot p;
    p.answered = true;
    p.s = s;
    p.m = m;
    p.i = i;
    return p;
}

// Short builders keep the table rows on one line; t decodes UTF-8 so the Chinese literals reach
// the tick intact.
PageValue n(double v)
{
    return PageValue::number(v);
}

PageValue t(const char *v)
{
    return PageValue::text(QString::fromUtf8(v));
}

QString title(const char *own, const char *status)
{
    return StatusTick::titlePrefix + QString::fromUtf8(own) + QStringLiteral(" - ") +
           QString::fromUtf8(status);
}

// Every input of one tick, with what most rows share.
struct Row
{
    PageSnapshot snapshot;
    // Status 0 and an empty message are the state before anything was stored, which is what a
    // first tick sees.
    qint16 lastStatus = 0;
    QString lastMessage;
    // Whether the console is up decides between the popup and console actions for a message.
    bool shown = false;
    // A busy view clears enableMenu while the rest of the tick still runs.
    bool busy = false;
    QString location = consolePage;
    QString msgRing = QStringLiteral("0");
    QString callRing = QStringLiteral("0");
    // The previous raw read of m, which the tick compares against when a message was cut at the
    // read bound.
    PageValue lastMessageRead;
    // Clearing this list stands for a window whose status names are not loaded, which gives no
    // title.
    QStringList names = statusText;
    // False stands for the waiting page, an error page or another site, where titles and alerts
    // are withheld.
    bool servicePage = true;

    // Each builder returns *this, so a row reads as on(...).stored(...).visible().
    Row &stored(qint16 status, const char *message)
    {
        lastStatus = status;
        lastMessage = QString::fromUtf8(message);
        return *this;
    }
    Row &visible()
    {
        shown = true;
        return *this;
    }
    // The document was still being parsed when read.
    Row &arriving()
    {
        // Combined with missing variables, this marks a page whose scripts have not run yet.
        snapshot.loading = true;
        return *this;
    }
    Row &rings(const char *msg, const char *call)
    {
        msgRing = QString::fromUtf8(msg);
        callRing = QString::fromUtf8(call);
        return *this;
    }
    // Copies every field into the tick's input; a new Input field needs a line here, or every row
    // runs with its default.
    StatusTick::Input input() const
    {
        StatusTick::Input in;
        in.page = snapshot;
        in.busy = busy;
        in.locationName = location;
        in.lastStatus = lastStatus;
        in.lastMessage = lastMessage;
        in.lastMessageRead = lastMessageRead;
        in.msgRing = msgRing;
        in.callRing = callRing;
        in.consoleShown = shown;
        in.statusText = names;
        in.servicePage = servicePage;
        return in;
    }
};

Row on(const PageSnapshot &snapshot)
{
    Row r;
    r.snapshot = snapshot;
    return r;
}

// "-" for nothing stored or set.
const QString none = QStringLiteral("-");

} // namespace

// Required for Row to serve as a QTest data column in addColumn and QFETCH.
Q_DECLARE_METATYPE(Row)

// The tick's decisions as one table: one row per case, what the tick sets and does.
class tst_StatusTick : public QObject
{
    Q_OBJECT

private slots:
    void tick_data();
    void tick();
    void cutMessageRemembered();
    void waitingTickOnlyEnablesMenu();
    void soundAddress_data();
    void soundAddress();
    void mediaChange();
};

void tst_StatusTick::tick_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("newTitle");
    QTest::addColumn<QString>("storedMessage");
    QTest::addColumn<int>("storedStatus"); // -99999: nothing stored
    QTest::addColumn<QString>("actions");

    // Same sentinel that tick() substitutes when the output leaves lastStatus unset.
    const int kept = -99999;
    // missing, null, empty and other are distinct PageValue kinds, and the rows below show each
    // one being treated differently.
    const PageValue missing = PageValue::missing();
    const PageValue null = PageValue::null();
    const char *call = "访客 1 正在呼叫您";

    // Stored 0 equals s 0, so there is no change: no alert, nothing stored, only the title.
    QTest::newRow("first tick on 0: only the title")
        << on(page(n(0), t(""), t("在线"))) << true << title("在线", "正常") << none << kept << "";
    QTest::newRow("0 to 1, console hidden: sound and popup")
        << on(page(n(1), t("你好"), t("在线"))) << true << title("在线", "您有新信息") << "你好"
        << 1 << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("0 to 1, console visible: sound and console, no popup")
        << on(page(n(1), t("你好"), t("在线"))).visible() << true << title("在线", "您有新信息")
        << "你好" << 1 << "url:ring/1.wav play tag:msg console";
    // callRing 2 gives mp3/3.mp3, the index plus one; a call opens the popup even while the
    // console is visible.
    QTest::newRow("2 with callRing 2: call sound and popup though visible")
        << on(page(n(2), t(call), t("在线"))).visible().rings("0", "2") << true
        << title("在线", "有客户呼叫") << call << 2 << "url:mp3/3.mp3 play tag:call popup";
    QTest::newRow("same m twice: no alert")
        << on(page(n(1), t("你好"), t("在线"))).stored(1, "你好") << true
        << title("在线", "您有新信息") << none << kept << "";
    QTest::newRow("s stays 1, m changes: a new alert")
        << on(page(n(1), t("再见"), t("在线"))).stored(1, "你好") << true
        << title("在线", "您有新信息") << "再见" << 1 << "url:ring/1.wav play tag:msg popup";
    // Messages are compared case-sensitively, so hello to Hello counts as new.
    QTest::newRow("m differs only in case: a new alert")
        << on(page(n(1), t("Hello"), t("在线"))).stored(1, "hello") << true
        << title("在线", "您有新信息") << "Hello" << 1 << "url:ring/1.wav play tag:msg popup";
    // Rows that change a field with no builder use a lambda that runs at once.
    QTest::newRow("login page: menu only") << [&] {
        Row r = on(page(n(1), t("x"), t("在线")));
        r.location = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
        return r;
    }() << true << none << none << kept << "";
    // A login title in the snapshot counts even while the view's location name does not show it
    // yet.
    QTest::newRow("login title read before the view shows it: menu only") << [&] {
        Row r = on(page(missing, missing, missing)).stored(1, "你好");
        r.snapshot.title = QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01");
        return r;
    }() << true << none << none << kept << "";
    // Contrast the missing-variables row further down: there, without loading, the same values
    // repeat the stored alert.
    QTest::newRow("page still arriving, its scripts not run: menu only")
        << on(page(missing, missing, missing)).stored(1, "你好").arriving() << true << none << none
        << kept << "";
    QTest::newRow("page still arriving, variables set: read as usual")
        << on(page(n(1), t("Hello"), t("在线"))).arriving() << true << title("在线", "您有新信息")
        << "Hello" << 1 << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("busy view: no menu, the rest goes on") << [&] {
        Row r = on(page(n(0), t(""), t("在线")));
        r.busy = true;
        return r;
    }() << false << title("在线", "正常") << none << kept << "";
    // No name exists at index 7, so there is no title; the status is still stored, yet no alert
    // follows.
    QTest::newRow("s 7: no title, stored, no alert")
        << on(page(n(7), t("你好"), t("在线"))).stored(1, "你好") << true << none << "你好" << 7
        << "";
    QTest::newRow("s 7 then 1: a change")
        << on(page(n(1), t("你好"), t("在线"))).stored(7, "你好") << true
        << title("在线", "您有新信息") << "你好" << 1 << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("missing variables repeat the stored message alert")
        << on(page(missing, missing, missing)).stored(1, "你好") << true << none << none << kept
        << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("missing variables repeat the stored call")
        << on(page(missing, missing, missing)).stored(2, call) << true << none << none << kept
        << "url:mp3/1.mp3 play tag:call popup";
    // "stop tag:" is how describe renders stopping the player and clearing its tag.
    QTest::newRow("missing variables with 3 stored stop again")
        << on(page(missing, missing, missing)).stored(3, call) << true << none << none << kept
        << "stop tag:";
    QTest::newRow("missing variables with 0 stored: nothing")
        << on(page(missing, missing, missing)).stored(0, "") << true << none << none << kept << "";
    QTest::newRow("m missing alone: s stored, alert repeats")
        << on(page(n(1), missing, t("在线"))).stored(1, "你好") << true
        << title("在线", "您有新信息") << none << 1 << "url:ring/1.wav play tag:msg popup";
    // A non-numeric s leaves the stored status as it was, while m is still stored.
    QTest::newRow("s not a number: the stored call repeats")
        << on(page(t("abc"), t(call), t("在线"))).stored(2, call) << true << none << call << kept
        << "url:mp3/1.mp3 play tag:call popup";
    QTest::newRow("no document: the stored alert repeats")
        << on(PageSnapshot()).stored(1, "你好").visible() << true << none << none << kept
        << "url:ring/1.wav play tag:msg console";
    // The program's waiting page, the engine's error page, another site: not the service's
    // page, so no alert with no visitor behind it, even with a message stored.
    QTest::newRow("not the service's page: menu only") << [&] {
        Row r = on(page(missing, missing, missing)).stored(1, "你好");
        r.servicePage = false;
        return r;
    }() << true << none << none << kept << "";
    QTest::newRow("another site's s and i: no title, no alert") << [&] {
        Row r = on(page(n(1), t("钓鱼"), t("假冒"))).stored(0, "");
        r.servicePage = false;
        return r;
    }() << true << none << none << kept << "";
    // A read that was given up repeats nothing, not even a stored call.
    QTest::newRow("a read given up (hung or dead renderer): menu only")
        << on(PageSnapshot::lostRead()).stored(2, call) << true << none << none << kept << "";
    QTest::newRow("null m, s same: no result is no change")
        << on(page(n(1), null, t("在线"))).stored(1, "你好") << true << title("在线", "您有新信息")
        << none << kept << "";
    QTest::newRow("null m, s differs: change, m kept")
        << on(page(n(2), null, t("在线"))).stored(1, "你好") << true << title("在线", "有客户呼叫")
        << none << 2 << "url:mp3/1.mp3 play tag:call popup";
    QTest::newRow("null s, m same: no change, no title")
        << on(page(null, t("你好"), t("在线"))).stored(1, "你好") << true << none << none << kept
        << "";
    QTest::newRow("null s, m differs: change, s kept")
        << on(page(null, t("再见"), t("在线"))).stored(1, "你好") << true << none << "再见" << kept
        << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("null i adds nothing to the title")
        << on(page(n(0), t(""), null)) << true << title("", "正常") << none << kept << "";
    QTest::newRow("declared without value counts as 0 and empty")
        << on(page(PageValue::empty(), PageValue::empty(), PageValue::empty())) << true
        << title("", "正常") << none << kept << "";
    QTest::newRow("numeric text s")
        << on(page(t("1"), t("你好"), t("在线"))) << true << title("在线", "您有新信息") << "你好"
        << 1 << "url:ring/1.wav play tag:msg popup";
    // The stored status rounds 1.5 to 2, but the raw 1.5 differs from the stored 2, so the call
    // sounds on every tick.
    QTest::newRow("s 1.5 rounds to 2 yet differs from 2 every tick")
        << on(page(n(1.5), t(call), t("在线"))).stored(2, call) << true
        << title("在线", "有客户呼叫") << call << 2 << "url:mp3/1.mp3 play tag:call popup";
    // Rounding goes half to even, so 2.5 becomes 2, not 3.
    QTest::newRow("s 2.5 rounds to even 2")
        << on(page(n(2.5), t(call), t("在线"))) << true << title("在线", "有客户呼叫") << call << 2
        << "url:mp3/1.mp3 play tag:call popup";
    // 40000 lies outside the qint16 range of -32768 to 32767, so it is not stored and the alert
    // for stored status 1 repeats.
    QTest::newRow("s outside 16 bits: not stored, the stored alert repeats")
        << on(page(n(40000), t("你好"), t("在线"))).stored(1, "你好") << true << none << "你好"
        << kept << "url:ring/1.wav play tag:msg popup";
    // Boolean true converts to -1; that has no status name and no alert.
    QTest::newRow("s true is -1: stored, no alert")
        << on(page(PageValue::boolean(true), t(""), t("在线"))) << true << none << "" << -1 << "";
    QTest::newRow("i a number") << on(page(n(0), t(""), n(2))) << true << title("2", "正常") << none
                                << kept << "";
    QTest::newRow("i holding bidi and invisible controls: shown without them")
        << on(page(n(0), t(""), t("\u202E在\u2066线\u2069\u200B"))) << true << title("在线", "正常")
        << none << kept << "";
    // The line break and U+0085 each become a space, giving two spaces, and the bell character is
    // dropped.
    QTest::newRow("i holding line breaks and controls: one line in the title")
        << on(page(n(0), t(""), t("在线\n\u0085忙\u0007"))) << true << title("在线  忙", "正常")
        << none << kept << "";
    QTest::newRow("i an object: no title")
        << on(page(n(0), t(""), PageValue::other("object"))) << true << none << none << kept << "";
    // An m behind an accessor counts as a change even with s unchanged, unlike a null m, while the
    // stored message is kept.
    QTest::newRow("m behind a getter: change, m kept")
        << on(page(n(1), PageValue::other("accessor"), t("在线"))).stored(1, "你好") << true
        << title("在线", "您有新信息") << none << 1 << "url:ring/1.wav play tag:msg popup";
    QTest::newRow("3 stops the call and ends the ringing")
        << on(page(n(3), t(call), t("在线"))).stored(2, call) << true << title("在线", "呼叫已接通")
        << call << 3 << "stop tag:";
    // Leaving a call through status 0 stops the ringing and stores the empty message.
    QTest::newRow("0 after a call (declined, cleared): the ringing ends")
        << on(page(n(0), t(""), t("在线"))).stored(2, call) << true << title("在线", "正常") << ""
        << 0 << "stop tag:";
    QTest::newRow("7 after a call: the ringing ends")
        << on(page(n(7), t(call), t("在线"))).stored(2, call) << true << none << call << 7
        << "stop tag:";
    QTest::newRow("0 after a message: nothing to stop")
        << on(page(n(0), t(""), t("在线"))).stored(1, "你好") << true << title("在线", "正常") << ""
        << 0 << "";
    QTest::newRow("a message during a call: its sound takes over")
        << on(page(n(1), t("你好"), t("在线"))).stored(2, call) << true
        << title("在线", "您有新信息") << "你好" << 1 << "url:ring/1.wav play tag:msg popup";
    // With no valid index, no url action is emitted, so the player plays whatever address it
    // already holds.
    QTest::newRow("msgRing not a number: the address stays")
        << on(page(n(1), t("你好"), t("在线"))).rings("abc", "0") << true
        << title("在线", "您有新信息") << "你好" << 1 << "play tag:msg popup";
    QTest::newRow("msgRing empty: the address stays")
        << on(page(n(1), t("你好"), t("在线"))).rings("", "0") << true
        << title("在线", "您有新信息") << "你好" << 1 << "play tag:msg popup";
    // The index can be fractional: 1.5 plus one gives the address mp3/2.5.mp3.
    QTest::newRow("callRing 1.5") << on(page(n(2), t(call), t("在线"))).rings("0", "1.5") << true
                                  << title("在线", "有客户呼叫") << call << 2
                                  << "url:mp3/2.5.mp3 play tag:call popup";
    QTest::newRow("window not loaded: no status names, no title") << [&] {
        Row r = on(page(n(0), t(""), t("在线")));
        r.names.clear();
        return r;
    }() << true << none << none << kept << "";
}

void tst_StatusTick::tick()
{
    QFETCH(Row, row);
    QFETCH(bool, menu);
    QFETCH(QString, newTitle);
    QFETCH(QString, storedMessage);
    QFETCH(int, storedStatus);
    QFETCH(QString, actions);

    const StatusTick::Output out = StatusTick::run(row.input());
    QCOMPARE(out.enableMenu, menu);
    // value_or(none) turns an unset optional into "-" so it compares against the string column.
    QCOMPARE(out.title.value_or(none), newTitle);
    QCOMPARE(out.lastMessage.value_or(none), storedMessage);
    QCOMPARE(out.lastStatus ? int(*out.lastStatus) : -99999, storedStatus);
    QCOMPARE(StatusTick::describe(out.actions), actions);
    // The alert the tick names is the one its actions raise.
    const auto alert = actions.contains(QLatin1String("tag:msg"))    ? StatusTick::Alert::Message
                       : actions.contains(QLatin1String("tag:call")) ? StatusTick::Alert::Call
                                                                     : StatusTick::Alert::None;
    QCOMPARE(out.alert, alert);
    // alertOnConsole must hold exactly when the actions end by raising the console rather than a
    // popup.
    QCOMPARE(out.alertOnConsole, actions.endsWith(QLatin1String("console")));
}

// A message longer than the read bound is stored as its head; the next tick tells it apart
// from a different long message with the same head by its length and digest.
void tst_StatusTick::cutMessageRemembered()
{
    // cutText takes the shown head, the full length and a digest; the two values share head and
    // length, so only the digest tells them apart.
    const QString head(PageSnapshot::textBound, QLatin1Char('x'));
    const PageValue first = PageValue::cutText(head, 20000000, "00000000000000aa");
    const PageValue second = PageValue::cutText(head, 20000000, "00000000000000bb");

    Row row = on(page(n(1), first, t("在线")));
    StatusTick::Output out = StatusTick::run(row.input());
    QCOMPARE(out.lastMessage.value_or(none), first.text());
    QCOMPARE(out.lastMessageRead, first);
    QCOMPARE(StatusTick::describe(out.actions),
             QStringLiteral("url:ring/1.wav play tag:msg popup"));

    // Mimics the settings after the first tick: status 1 is stored, along with the stored head and
    // the raw read.
    row.stored(1, "");
    row.lastMessage = *out.lastMessage;
    row.lastMessageRead = out.lastMessageRead;
    out = StatusTick::run(row.input());
    QVERIFY2(out.actions.isEmpty(), "the same long message is no change");

    row.snapshot.m = second;
    out = StatusTick::run(row.input());
    QCOMPARE(out.lastMessage.value_or(none), second.text());
    QCOMPARE(out.lastMessageRead, second);
    QCOMPARE(StatusTick::describe(out.actions),
             QStringLiteral("url:ring/1.wav play tag:msg popup"));

    // The page now holds exactly the shown head: still a change from the long message.
    row.lastMessageRead = second;
    // A plain text equal to the head lacks the cut value's length and digest, so it compares as
    // different.
    row.snapshot.m = PageValue::text(second.text());
    out = StatusTick::run(row.input());
    QCOMPARE(out.lastMessage.value_or(none), second.text());
    QCOMPARE(out.lastMessageRead, PageValue::text(second.text()));
    QVERIFY(!out.actions.isEmpty());
}

// waiting(busy) is the output of a tick that read nothing: it only sets enableMenu, to the inverse
// of busy.
void tst_StatusTick::waitingTickOnlyEnablesMenu()
{
    const StatusTick::Output idle = StatusTick::waiting(false);
    QVERIFY(idle.enableMenu);
    QVERIFY(!idle.title);
    QVERIFY(!idle.lastMessage);
    QVERIFY(!idle.lastStatus);
    QVERIFY(idle.actions.isEmpty());
    QVERIFY(!StatusTick::waiting(true).enableMenu);
}

// The index is parsed as a number, one is added, and the result is formatted back. Blanks are
// trimmed (" 1 " gives 2), -1 gives 0, and 1e20 prints as 1E+20. Empty or non-numeric input,
// including trailing text, yields no address, shown as "-".
void tst_StatusTick::soundAddress_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("address");
    QTest::newRow("0") << "0"
                       << "ring/1.wav";
    QTest::newRow("2") << "2"
                       << "ring/3.wav";
    QTest::newRow("1.5") << "1.5"
                         << "ring/2.5.wav";
    QTest::newRow("-1") << "-1"
                        << "ring/0.wav";
    QTest::newRow("blanks") << " 1 "
                            << "ring/2.wav";
    QTest::newRow("0.1") << "0.1"
                         << "ring/1.1.wav";
    QTest::newRow("large") << "1e20"
                           << "ring/1E+20.wav";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("not a number") << "abc"
                                  << "-";
    QTest::newRow("number then text") << "1a"
                                      << "-";
}

void tst_StatusTick::soundAddress()
{
    QFETCH(QString, index);
    QFETCH(QString, address);
    QCOMPARE(StatusTick::soundAddress(QStringLiteral("ring/"), index, QStringLiteral(".wav"))
                 .value_or(none),
             address);
}

// Only the exact tag "call" restarts playback when the media changes; the check is case- and
// whitespace-sensitive.
void tst_StatusTick::mediaChange()
{
    QVERIFY(StatusTick::restartsOnMediaChange(QStringLiteral("call")));
    QVERIFY(!StatusTick::restartsOnMediaChange(QStringLiteral("msg")));
    QVERIFY(!StatusTick::restartsOnMediaChange(QString()));
    QVERIFY(!StatusTick::restartsOnMediaChange(QStringLiteral("Call")));
    QVERIFY(!StatusTick::restartsOnMediaChange(QStringLiteral("call ")));
}

// The tick needs no widgets, so a GUI-less application is enough to run these tests.
QTEST_GUILESS_MAIN(tst_StatusTick)
#include "tst_statustick.moc"
