/*
 * Checks OperatorStatus without a display. It covers how a page's status word is cleaned for
 * showing, when a page snapshot gives a status read at all, and how a run of reads, login pages,
 * outages and other pages moves the look, tooltip and change flag. It also checks which window
 * titles claim a status and how an away note overrides the shown line. Each data function builds
 * rows that its test function fetches and passes either to a static helper or to a fresh
 * OperatorStatus, so every row starts from the Unknown look and the bare base tooltip.
 */
#include "console/OperatorStatus.h"

#include <QTest>

namespace {
// The program's tooltip prefix: every expected tooltip is this text alone, or this text followed
// by " - " and a line.
const QString base = QStringLiteral("Quorvane珀薇兰 V1.01(版本 1.0.1)");
// The line expected while the service is lost; the outage rows compare tooltips and lines against
// it in place of any page word.
const QString noService =
    QStringLiteral("无法连接服务\n正在自动重试,在此期间收不到访客的消息和呼叫。");

// Builds an answered snapshot of the console page in which only the status value varies. s is the
// number 0 and m is empty text, so each readOf row turns on i alone.
PageSnapshot consolePage(const PageValue &i)
{
    PageSnapshot page;
    page.answered = true;
    page.origin = QStringLiteral("http://localhost:17480");
    page.title = QStringLiteral("对话 - 珀薇兰客服台");
    page.s = PageValue::number(0);
    page.m = PageValue::text(QString());
    page.i = i;
    return page;
}
} // namespace

using Look = OperatorStatus::Look;
// Registered so the tables can carry Look, PageSnapshot and optional strings as columns, since
// QTest columns need metatypes.
Q_DECLARE_METATYPE(OperatorStatus::Look)
Q_DECLARE_METATYPE(PageSnapshot)
Q_DECLARE_METATYPE(std::optional<QString>)

// What the tray says of the operator's own status, decided without a display.
class tst_OperatorStatus : public QObject
{
    Q_OBJECT

private slots:
    void shownText_data();
    void shownText();
    void readOf_data();
    void readOf();
    void course_data();
    void course();
    void titleClaimsStatus_data();
    void titleClaimsStatus();
    void awayNote_data();
    void awayNote();
};

// The bound is 32 characters counted by code point. A cut string is 32 long with the ellipsis
// included: 33 x's become 31 x's plus the ellipsis.
void tst_OperatorStatus::shownText_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("shown");
    const QString emoji = QStringLiteral("\U0001F600");
    QTest::newRow("online") << QStringLiteral("在线") << QStringLiteral("在线");
    QTest::newRow("blanks around") << QStringLiteral("  离线 ") << QStringLiteral("离线");
    // Line breaks and tabs become single spaces between words, while the trailing control
    // characters are dropped rather than turned into spaces.
    QTest::newRow("line breaks and tabs part words")
        << QStringLiteral("忙碌\n请稍候\t\r\x01") << QStringLiteral("忙碌 请稍候");
    QTest::newRow("format controls dropped")
        << QStringLiteral("\u202E在线\u200B\uFEFF") << QStringLiteral("在线");
    // Angle brackets and the ampersand come back as their fullwidth forms, so a rich-text label
    // cannot read them as tags or entities.
    QTest::newRow("markup shown as text") << QStringLiteral("<b>忙</b>&amp;<img src=x>")
                                          << QStringLiteral("＜b＞忙＜/b＞＆amp;＜img src=x＞");
    QTest::newRow("just at the bound")
        << QString(32, QLatin1Char('x')) << QString(32, QLatin1Char('x'));
    QTest::newRow("past the bound")
        << QString(33, QLatin1Char('x')) << QString(31, QLatin1Char('x')) + QChar(0x2026);
    // A hundred thousand characters are cut to 31 plus the ellipsis, the same as 33.
    QTest::newRow("a flood") << QString(100000, QChar(0x5FD9))
                             << QString(31, QChar(0x5FD9)) + QChar(0x2026);
    QTest::newRow("surrogate pairs counted as one") << emoji.repeated(32) << emoji.repeated(32);
    // Forty emoji, each a surrogate pair of two UTF-16 units, become 31 emoji plus the ellipsis,
    // so no pair is ever split in half.
    QTest::newRow("surrogate pairs never split")
        << emoji.repeated(40) << emoji.repeated(31) + QChar(0x2026);
}

void tst_OperatorStatus::shownText()
{
    QFETCH(QString, page);
    QFETCH(QString, shown);
    QCOMPARE(OperatorStatus::shownText(page), shown);
}

// readOf gives an empty optional when no status can be read at all. It gives an optional holding
// an empty string when the console page answered but named no status (null, missing or an object).
void tst_OperatorStatus::readOf_data()
{
    QTest::addColumn<PageSnapshot>("page");
    QTest::addColumn<QString>("locationName");
    QTest::addColumn<bool>("servicePage");
    QTest::addColumn<std::optional<QString>>("read");
    const QString title = QStringLiteral("对话 - 珀薇兰客服台");
    const std::optional<QString> nothing;

    QTest::newRow("online") << consolePage(PageValue::text(QStringLiteral("在线"))) << title << true
                            << std::optional<QString>(QStringLiteral("在线"));
    QTest::newRow("offline") << consolePage(PageValue::text(QStringLiteral("离线"))) << title
                             << true << std::optional<QString>(QStringLiteral("离线"));
    // A number is read as its text, so 1 becomes "1".
    QTest::newRow("a number") << consolePage(PageValue::number(1)) << title << true
                              << std::optional<QString>(QStringLiteral("1"));
    QTest::newRow("null names none")
        << consolePage(PageValue::null()) << title << true << std::optional<QString>(QString());
    QTest::newRow("missing names none")
        << consolePage(PageValue::missing()) << title << true << std::optional<QString>(QString());
    QTest::newRow("an object names none") << consolePage(PageValue::other(QStringLiteral("object")))
                                          << title << true << std::optional<QString>(QString());

    // The login page is recognised either by the location name or by the document's title; the
    // same snapshot is reused with only its title changed.
    PageSnapshot login = consolePage(PageValue::text(QStringLiteral("在线")));
    QTest::newRow("login page by the view's title")
        << login << QStringLiteral("登陆 - 客服台") << true << nothing;
    login.title = QStringLiteral("登陆 - 客服台");
    QTest::newRow("login page by the document's title") << login << title << true << nothing;
    // A false servicePage stands for any document off the service, whatever values it holds.
    QTest::newRow("another site, the waiting page, an error page")
        << consolePage(PageValue::text(QStringLiteral("在线"))) << title << false << nothing;
    // A default snapshot has not answered, so nothing is read.
    QTest::newRow("no document") << PageSnapshot() << title << true << nothing;
    // lostRead marks a read that was given up; even when marked answered, it yields nothing.
    PageSnapshot lost = PageSnapshot::lostRead();
    lost.answered = true;
    QTest::newRow("read given up") << lost << title << true << nothing;
    // While loading, a missing value means the page has not set its variables yet, so nothing is
    // read. Once the page has set them, as in the next row, the value counts even though loading
    // is still true.
    PageSnapshot arriving = consolePage(PageValue::missing());
    arriving.loading = true;
    QTest::newRow("a page on its way") << arriving << title << true << nothing;
    PageSnapshot parsed = consolePage(PageValue::text(QStringLiteral("离线")));
    parsed.loading = true;
    QTest::newRow("a page on its way that has set its variables")
        << parsed << title << true << std::optional<QString>(QStringLiteral("离线"));
}

void tst_OperatorStatus::readOf()
{
    QFETCH(PageSnapshot, page);
    QFETCH(QString, locationName);
    QFETCH(bool, servicePage);
    QFETCH(std::optional<QString>, read);
    QCOMPARE(OperatorStatus::readOf(page, locationName, servicePage), read);
}

// Steps: "read:TEXT" (a read of the console page), "login", "outage" (the console waits to
// try the service again), "other" (any other document).
void tst_OperatorStatus::course_data()
{
    // lastChanged is what the final step returned. offlineBeforeExit, asked with page commands at
    // hand, is true only when the latest step read the exact online word.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Look>("look");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("lastChanged");
    QTest::addColumn<bool>("offlineBeforeExit");
    const QString online = base + QStringLiteral(" - 在线");

    QTest::newRow("online") << QStringList{"read:在线"} << Look::Online << online << true << true;
    QTest::newRow("online, read again")
        << QStringList{"read:在线", "read:在线"} << Look::Online << online << false << true;
    QTest::newRow("gone offline") << QStringList{"read:在线", "read:离线"} << Look::Offline
                                  << base + QStringLiteral(" - 离线") << true << false;
    QTest::newRow("a status of another name") << QStringList{"read:忙碌"} << Look::Offline
                                              << base + QStringLiteral(" - 忙碌") << true << false;
    // Only the exact word counts as online: with a leading blank the look is Offline, yet the
    // tooltip shows the trimmed word, since shownText strips blanks.
    QTest::newRow("online only in the page's exact word")
        << QStringList{"read: 在线"} << Look::Offline << online << true << false;
    // An empty read gives Offline, with an unknown-status line in the tooltip.
    QTest::newRow("no status named") << QStringList{"read:"} << Look::Offline
                                     << base + QStringLiteral(" - 状态未知") << true << false;
    QTest::newRow("outage") << QStringList{"read:在线", "outage"} << Look::NoService
                            << base + QStringLiteral(" - ") + noService << true << false;
    // A second outage after another page changes nothing, so the last step reports no change.
    QTest::newRow("outage, the next try failed too")
        << QStringList{"read:在线", "outage", "other", "outage"} << Look::NoService
        << base + QStringLiteral(" - ") + noService << false << false;
    QTest::newRow("outage before any login")
        << QStringList{"outage"} << Look::NoService << base + QStringLiteral(" - ") + noService
        << true << false;
    QTest::newRow("back to the console page") << QStringList{"read:在线", "outage", "read:在线"}
                                              << Look::Online << online << true << true;
    // A login page drops the line and returns to Unknown, leaving the bare base tooltip.
    QTest::newRow("back to the login page")
        << QStringList{"read:在线", "outage", "login"} << Look::Unknown << base << true << false;
    QTest::newRow("signed off") << QStringList{"read:离线", "login"} << Look::Unknown << base
                                << true << false;
    // The first login page on a fresh status changes nothing, because the status is already
    // Unknown.
    QTest::newRow("the first login page")
        << QStringList{"login"} << Look::Unknown << base << false << false;
    // Another page keeps the look and tooltip but clears offlineBeforeExit, which needs a fresh
    // read of the console page.
    QTest::newRow("another page keeps what was shown")
        << QStringList{"read:在线", "other"} << Look::Online << online << false << false;
    // Reading the same online word after another page reports no change, though offlineBeforeExit
    // comes back.
    QTest::newRow("the console page again") << QStringList{"read:在线", "other", "read:在线"}
                                            << Look::Online << online << false << true;
}

void tst_OperatorStatus::course()
{
    QFETCH(QStringList, steps);
    QFETCH(Look, look);
    QFETCH(QString, toolTip);
    QFETCH(bool, lastChanged);
    QFETCH(bool, offlineBeforeExit);

    // A fresh status starts Unknown, and its tooltip is the base alone.
    OperatorStatus status;
    QCOMPARE(status.look(), Look::Unknown);
    QCOMPARE(status.toolTip(base), base);
    bool changed = false;
    for (const QString &step : steps) {
        // Steps run in order on one status. changed keeps only the final step's result, and
        // another page counts as unchanged.
        if (step.startsWith(QLatin1String("read:"))) {
            changed = status.statusRead(step.mid(5));
        } else if (step == QLatin1String("login")) {
            changed = status.loginPageSeen();
        } else if (step == QLatin1String("outage")) {
            changed = status.serviceLost();
        } else {
            status.otherPageSeen();
            changed = false;
        }
    }
    QCOMPARE(status.look(), look);
    QCOMPARE(status.toolTip(base), toolTip);
    QCOMPARE(changed, lastChanged);
    QCOMPARE(status.offlineBeforeExit(true), offlineBeforeExit);
    // Without the page's commands the page cannot be asked.
    QVERIFY(!status.offlineBeforeExit(false));
}

// Only a title carrying a status phrase claims one; the login title and the console's designed
// title do not.
void tst_OperatorStatus::titleClaimsStatus_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("claims");
    QTest::newRow("a status") << QStringLiteral("Quorvane珀薇兰 - 设置状态为:在线 - 正常") << true;
    QTest::newRow("the login title") << QStringLiteral("登陆 - Quorvane 珀薇兰 v1.01") << false;
    QTest::newRow("the designed title") << QStringLiteral("对话 - Quorvane 珀薇兰 v1.01") << false;
}

void tst_OperatorStatus::titleClaimsStatus()
{
    QFETCH(QString, title);
    QFETCH(bool, claims);
    QCOMPARE(OperatorStatus::claimsStatus(title), claims);
}

// The program's own line in place of the page's word, only while the status is the note's.
void tst_OperatorStatus::awayNote_data()
{
    // noteLook is the look the note stands for. The note takes the line only when the page's word
    // agrees with that look (offline while held, online when back); otherwise the page's own word
    // stays.
    QTest::addColumn<QString>("pageWord");
    QTest::addColumn<Look>("noteLook");
    QTest::addColumn<QString>("line");

    const QString held = QStringLiteral("屏幕已锁定，已自动下线");
    QTest::newRow("held, page says offline") << "离线" << Look::Offline << held;
    QTest::newRow("held, page still online") << "在线" << Look::Offline << "在线";
    QTest::newRow("back, page online") << "在线" << Look::Online << held;
    QTest::newRow("back, page offline") << "离线" << Look::Online << "离线";
}

void tst_OperatorStatus::awayNote()
{
    QFETCH(QString, pageWord);
    QFETCH(Look, noteLook);
    QFETCH(QString, line);
    const QString note = QStringLiteral("屏幕已锁定，已自动下线");

    OperatorStatus status;
    // Nothing read yet: nothing claimed, whatever the note.
    QVERIFY(!status.setAwayNote(note, noteLook));
    QCOMPARE(status.toolTip(base), base);
    QVERIFY(!status.setAwayNote(QString(), noteLook));

    // setAwayNote returns true only when the shown line changes, that is, when the note replaces
    // the page's word.
    status.statusRead(pageWord);
    QCOMPARE(status.setAwayNote(note, noteLook), line != pageWord);
    QCOMPARE(status.line(), line);
    QCOMPARE(status.toolTip(base), base + QStringLiteral(" - ") + line);
    // Setting the same note again changes nothing.
    QVERIFY(!status.setAwayNote(note, noteLook));
    // No service says so, note or not.
    status.serviceLost();
    QCOMPARE(status.line(), noService);
    // A fresh read after the outage restores the note's line, so the note outlasts the outage.
    status.statusRead(pageWord);
    QCOMPARE(status.line(), line);
    // Clearing the note brings back the page's word; this counts as a change only when the note
    // had been shown.
    QCOMPARE(status.setAwayNote(QString(), noteLook), line != pageWord);
    QCOMPARE(status.line(), pageWord);
}

// These tests need no display, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(tst_OperatorStatus)
#include "tst_operatorstatus.moc"
