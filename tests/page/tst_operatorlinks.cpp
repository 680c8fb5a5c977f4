/*
 * Tests how OperatorLinks decides whether an address from the page may leave the console: a
 * refused navigation or a new-window request passes only with a matching, recent operator click.
 * The helper click() builds those clicks. The tests also check outsideAddress, which passes only
 * http, https and trimmed mailto addresses, and clickFromScriptResult, which turns a map from the
 * page's script into a Click. One test shows that a click is used up once it lets an address out.
 */
#include "page/OperatorLinks.h"

#include <QTest>
#include <QVariantMap>

namespace {

// Defaults give a fresh click: 5 ms old, for this window, with stamp 1000. eachClickLeavesOnce
// changes only the stamp to make a second, distinct click.
OperatorLinks::Click click(const char *address, bool newWindow = false, double ageMs = 5,
                           double stamp = 1000)
{
    OperatorLinks::Click c;
    c.address = QUrl(QString::fromUtf8(address));
    c.newWindow = newWindow;
    c.ageMs = ageMs;
    c.stamp = stamp;
    return c;
}

} // namespace

// Lets QTest data columns and QFETCH carry an optional Click, so a row can also hold no click at
// all.
Q_DECLARE_METATYPE(std::optional<OperatorLinks::Click>)

// Only a link the operator clicked leaves the console, and only its own address.
class tst_OperatorLinks : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void eachClickLeavesOnce();
    void outsideAddress_data();
    void outsideAddress();
    void clickFromScriptResult_data();
    void clickFromScriptResult();
};

void tst_OperatorLinks::decisions_data()
{
    QTest::addColumn<std::optional<OperatorLinks::Click>>("lastClick");
    // Empty: a new window; otherwise the refused navigation.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("opened");

    // The address carries a query and a fragment, and the matching row still gets the whole string
    // back unchanged.
    const QString other = QStringLiteral("http://elsewhere.example/page?a=1#b");
    const std::optional<OperatorLinks::Click> none;
    QTest::newRow("navigation without a click") << none << other << QString();
    QTest::newRow("navigation to the clicked link")
        << std::optional(click("http://elsewhere.example/page?a=1#b")) << other << other;
    // The path differs from the clicked one, so the navigation is refused even though a click just
    // happened.
    QTest::newRow("navigation elsewhere than the clicked link: the page changed it")
        << std::optional(click("http://elsewhere.example/other")) << other << QString();
    // 2500 ms is too old, while the default 5 ms passes.
    QTest::newRow("click too long ago")
        << std::optional(click("http://elsewhere.example/page?a=1#b", false, 2500)) << other
        << QString();
    // Even a fresh click on the same address does not let an ftp address out, because
    // outsideAddress rejects that scheme.
    QTest::newRow("clicked link of another scheme")
        << std::optional(click("ftp://elsewhere.example/f"))
        << QStringLiteral("ftp://elsewhere.example/f") << QString();
    // The clicked mail link goes out, but only with its subject; the attach parameter is dropped.
    QTest::newRow("clicked mail link loses its attachment")
        << std::optional(click("mailto:op@example.com?attach=/home/op/.ssh/id_rsa&subject=Hi"))
        << QStringLiteral("mailto:op@example.com?attach=/home/op/.ssh/id_rsa&subject=Hi")
        << QStringLiteral("mailto:op@example.com?subject=Hi");
    QTest::newRow("new window without a click") << none << QString() << QString();
    // A new window needs a click on a link that asked for a new window (newWindow true).
    QTest::newRow("new window after a click on a link for a new window")
        << std::optional(click("https://elsewhere.example/new", true)) << QString()
        << QStringLiteral("https://elsewhere.example/new");
    // A click meant for this window does not approve a new window.
    QTest::newRow("new window after a click on a link for this window: the page's")
        << std::optional(click("https://elsewhere.example/new", false)) << QString() << QString();
    QTest::newRow("new window long after the click")
        << std::optional(click("https://elsewhere.example/new", true, 3000)) << QString()
        << QString();
}

void tst_OperatorLinks::decisions()
{
    QFETCH(std::optional<OperatorLinks::Click>, lastClick);
    QFETCH(QString, refused);
    QFETCH(QString, opened);
    OperatorLinks links;
    // An empty refused string chooses the new-window path; anything else is the navigation the
    // page tried.
    const std::optional<QUrl> address = refused.isEmpty()
                                            ? links.forNewWindow(lastClick)
                                            : links.forNavigation(QUrl(refused), lastClick);
    // An empty optional compares as an empty string, so an empty "opened" means nothing was let
    // out.
    QCOMPARE(address.value_or(QUrl()).toString(), opened);
}

// A page that asks again and again, for windows and navigations, gets the clicked address
// out once; the next click, once more.
void tst_OperatorLinks::eachClickLeavesOnce()
{
    OperatorLinks links;
    const QUrl address(QStringLiteral("https://elsewhere.example/new"));
    const auto text = [](const std::optional<QUrl> &url) {
        return url.value_or(QUrl()).toString();
    };
    // The first forNewWindow lets the address out. Repeating it, or asking through forNavigation
    // with the same click (stamp 1000), gets nothing.
    const auto first = std::optional(click("https://elsewhere.example/new", true, 5, 1000));
    QCOMPARE(text(links.forNewWindow(first)), address.toString());
    QCOMPARE(text(links.forNewWindow(first)), QString());
    QCOMPARE(text(links.forNavigation(address, first)), QString());
    // Only the stamp differs (1500), and that is enough for one more pass; the forNewWindow right
    // after it gets nothing again.
    const auto second = std::optional(click("https://elsewhere.example/new", true, 5, 1500));
    QCOMPARE(text(links.forNavigation(address, second)), address.toString());
    QCOMPARE(text(links.forNewWindow(second)), QString());
}

void tst_OperatorLinks::outsideAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("outside");

    QTest::newRow("http") << "http://example.com/a?b=c#d"
                          << "http://example.com/a?b=c#d";
    QTest::newRow("https") << "https://example.com/"
                           << "https://example.com/";
    QTest::newRow("mail") << "mailto:op@example.com"
                          << "mailto:op@example.com";
    // Percent-escaped text in the subject must come out exactly as it went in.
    QTest::newRow("mail with its subject")
        << "mailto:op@example.com?subject=%E4%BD%A0%E5%A5%BD%20x"
        << "mailto:op@example.com?subject=%E4%BD%A0%E5%A5%BD%20x";
    // Only the recipient and one subject are kept. The key "Subject" is matched whatever its case
    // and comes out as "subject", while cc, bcc, body, attach, attachment and to are all dropped.
    QTest::newRow("mail: only the address and the subject")
        << "mailto:op@example.com?cc=spy@example.net&bcc=spy@example.net&body=pay%20now"
           "&Subject=Hi&attach=%2Fetc%2Fpasswd&attachment=file:///etc/shadow&to=spy@example.net"
        << "mailto:op@example.com?subject=Hi";
    // Several recipients in the path stay as they are; only the query is dropped.
    QTest::newRow("mail: several recipients stay, as the mail program shows them")
        << "mailto:a@example.com,b@example.com?body=x"
        << "mailto:a@example.com,b@example.com";
    // When the subject appears twice, the first one is kept.
    QTest::newRow("mail: the first subject") << "mailto:a@example.com?subject=1&subject=2"
                                             << "mailto:a@example.com?subject=1";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("script") << "javascript:alert(1)"
                            << "";
    QTest::newRow("data") << "data:text/html,x"
                          << "";
    QTest::newRow("another program's scheme") << "ssh://host"
                                              << "";
}

void tst_OperatorLinks::outsideAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, outside);
    const std::optional<QUrl> result = OperatorLinks::outsideAddress(QUrl(address));
    // Compared in FullyEncoded form, so escapes such as %20 must match byte for byte.
    QCOMPARE(result.value_or(QUrl()).toString(QUrl::FullyEncoded), outside);
}

void tst_OperatorLinks::clickFromScriptResult_data()
{
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<bool>("read");

    // A complete result with href, newWindow, stamp and age; the key "age" becomes ageMs. Each
    // failing row below removes or spoils one key of this map.
    const QVariantMap good{{QStringLiteral("href"), QStringLiteral("https://example.com/")},
                           {QStringLiteral("newWindow"), true},
                           {QStringLiteral("stamp"), 1.7e12},
                           {QStringLiteral("age"), 12.5}};
    QTest::newRow("a click") << QVariant(good) << true;
    QTest::newRow("no click") << QVariant() << false;
    QVariantMap noHref = good;
    noHref.remove(QStringLiteral("href"));
    QTest::newRow("no address") << QVariant(noHref) << false;
    QVariantMap numberHref = good;
    numberHref.insert(QStringLiteral("href"), 5);
    QTest::newRow("an address that is no text") << QVariant(numberHref) << false;
    QVariantMap noAge = good;
    noAge.remove(QStringLiteral("age"));
    QTest::newRow("no age") << QVariant(noAge) << false;
    // A bare string instead of a map is not read as a click.
    QTest::newRow("a text") << QVariant(QStringLiteral("https://example.com/")) << false;
}

void tst_OperatorLinks::clickFromScriptResult()
{
    QFETCH(QVariant, result);
    QFETCH(bool, read);
    const std::optional<OperatorLinks::Click> click = OperatorLinks::clickFromScriptResult(result);
    QCOMPARE(click.has_value(), read);
    if (read) {
        QCOMPARE(click->address, QUrl(QStringLiteral("https://example.com/")));
        QVERIFY(click->newWindow);
        QCOMPARE(click->stamp, 1.7e12);
        QCOMPARE(click->ageMs, 12.5);
    }
}

// Runs without a QApplication, since OperatorLinks needs none here.
QTEST_APPLESS_MAIN(tst_OperatorLinks)
#include "tst_operatorlinks.moc"
