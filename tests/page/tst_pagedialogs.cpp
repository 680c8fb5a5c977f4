/*
 * Tests PageDialogs, which shows the page's alert, confirm, leave and prompt dialogs through an
 * IMessageBoxes fake. The fake records each PageDialog request and replies with its scripted
 * pageDialogAnswer (accepted, typed text, noMore). Hooks given to PageDialogs supply the window to
 * show over, bring the view up before showing (returning false when it is gone), report whether
 * the page is held, and say whether the operator is in the console. The tests also cover turning
 * off repeated dialogs per document, dialogs nested inside dialogs, the object being destroyed
 * mid-dialog, and the bounds on shown text.
 */
#include "fakes/FakeMessageBoxes.h"
#include "page/PageDialogs.h"

#include <QTest>

#include <memory>

using Kind = PageDialogs::Kind;
using Shown = IMessageBoxes::PageDialog::Kind;

// The page's dialogs as the operator gets them, over the message-box seam.
class tst_PageDialogs : public QObject
{
    Q_OBJECT

private slots:
    void eachKind_data();
    void eachKind();
    void repeatedDialogsCanBeTurnedOff();
    void readHeldWhileOpen();
    void noViewLeftShowsNothing();
    void destroyedWhileOpen();
    void shownText_data();
    void shownText();
    void keyboardOnlyFromTheConsole_data();
    void keyboardOnlyFromTheConsole();
};

void tst_PageDialogs::eachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("shownKind");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("answer");

    // Markup and non-Latin text are expected to reach the box exactly as the page gave them.
    const QString text = QStringLiteral("<b>注意</b>");
    // A leave dialog shows the program's own leaveText as a Confirm box, not the page's text.
    const QString leave = PageDialogs::leaveText();
    QTest::newRow("alert") << int(Kind::Alert) << true << int(Shown::Alert) << text << "";
    QTest::newRow("confirm declined")
        << int(Kind::Confirm) << false << int(Shown::Confirm) << text << "";
    QTest::newRow("leave: in the program's words")
        << int(Kind::Leave) << true << int(Shown::Confirm) << leave << "";
    // Only an accepted prompt writes the fake's typed answer back through the pointer.
    QTest::newRow("prompt") << int(Kind::Prompt) << true << int(Shown::Prompt) << text << "新名字";
    QTest::newRow("prompt cancelled: no text taken")
        << int(Kind::Prompt) << false << int(Shown::Prompt) << text << "";
}

void tst_PageDialogs::eachKind()
{
    QFETCH(int, kind);
    QFETCH(bool, accept);
    QFETCH(int, shownKind);
    QFETCH(QString, shownText);
    QFETCH(QString, answer);

    FakeMessageBoxes boxes;
    // Accepted or not, the text the fake "typed", and noMore left off.
    boxes.pageDialogAnswer = {accept, QStringLiteral("新名字"), false};
    // A distinct non-null pointer that is never dereferenced; the test only checks that shown.over
    // carries what the hook returned.
    QWidget *const window = reinterpret_cast<QWidget *>(0x1);
    // Counts calls to the view-raising hook; each run must call it exactly once.
    int opening = 0;
    PageDialogs dialogs(boxes, {[window] { return window; },
                                [&] {
                                    ++opening;
                                    return true;
                                },
                                {}});
    QString typed = QStringLiteral("untouched");
    QCOMPARE(dialogs.run(Kind(kind), QStringLiteral("<b>注意</b>"), QStringLiteral("默认"), &typed),
             accept);
    QCOMPARE(opening, 1);
    QCOMPARE(boxes.pageDialogs.size(), 1);
    const IMessageBoxes::PageDialog &shown = boxes.pageDialogs.first();
    QCOMPARE(int(shown.kind), shownKind);
    QCOMPARE(shown.text, shownText);
    // A default text reaches the box only for prompts.
    QCOMPARE(shown.defaultText, Kind(kind) == Kind::Prompt ? QStringLiteral("默认") : QString());
    QCOMPARE(shown.over, window);
    // A first dialog never offers to turn dialogs off.
    QVERIFY(!shown.offerNoMore);
    QCOMPARE(typed, answer.isEmpty() ? QStringLiteral("untouched") : answer);
}

// From the second dialog of a document on, the operator may turn its dialogs off; they come
// back with the next document.
void tst_PageDialogs::repeatedDialogsCanBeTurnedOff()
{
    FakeMessageBoxes boxes;
    boxes.pageDialogAnswer.accepted = true;
    // Empty Hooks: run must still work with no hooks set.
    PageDialogs dialogs(boxes, {});
    QVERIFY(dialogs.run(Kind::Alert, QStringLiteral("一"), {}, nullptr));
    boxes.pageDialogAnswer.noMore = true;
    // From the second dialog on, the offer appears; the operator accepts and ticks noMore in the
    // same answer.
    QVERIFY(dialogs.run(Kind::Alert, QStringLiteral("二"), {}, nullptr));
    QCOMPARE(boxes.pageDialogs.size(), 2);
    QVERIFY(!boxes.pageDialogs.at(0).offerNoMore);
    QVERIFY(boxes.pageDialogs.at(1).offerNoMore);

    // Turned off: declined at once, nothing shown.
    QVERIFY(!dialogs.run(Kind::Confirm, QStringLiteral("三"), {}, nullptr));
    QCOMPARE(boxes.pageDialogs.size(), 2);

    // A new document clears the switch-off, and the count starts again, so the next dialog is a
    // first one with no offer.
    dialogs.documentStarted();
    boxes.pageDialogAnswer.noMore = false;
    QVERIFY(dialogs.run(Kind::Confirm, QStringLiteral("四"), {}, nullptr));
    QCOMPARE(boxes.pageDialogs.size(), 3);
    QVERIFY(!boxes.pageDialogs.last().offerNoMore);
}

// The page waits for the operator while a dialog is open, however long; a dialog the page
// opens from inside another keeps the hold until the last one closes.
void tst_PageDialogs::readHeldWhileOpen()
{
    FakeMessageBoxes boxes;
    QList<bool> held;
    // Held in a unique_ptr so the fake's callback can reach dialogs, and nest a call, after
    // construction.
    std::unique_ptr<PageDialogs> dialogs;
    dialogs = std::make_unique<PageDialogs>(
        boxes, PageDialogs::Hooks{{}, {}, [&](bool h) { held.append(h); }});
    bool openInside = false;
    // The fake calls this while it "shows" a box, which lets the test look at state mid-dialog and
    // open a second dialog from inside the first.
    boxes.onPageDialog = [&](const IMessageBoxes::PageDialog &d) {
        openInside = dialogs->isOpen();
        if (d.text == QLatin1String("outer"))
            dialogs->run(Kind::Alert, QStringLiteral("inner"), {}, nullptr);
    };
    dialogs->run(Kind::Alert, QStringLiteral("outer"), {}, nullptr);
    QVERIFY(openInside);
    QVERIFY(!dialogs->isOpen());
    // The hold hook is called as each dialog opens and closes: outer opens (true), inner opens
    // (true), inner closes while outer stays open (true), outer closes (false).
    QCOMPARE(held, (QList<bool>{true, true, true, false}));
}

// The view went while its window came up: nothing is shown and the page is not held.
void tst_PageDialogs::noViewLeftShowsNothing()
{
    FakeMessageBoxes boxes;
    bool lastHold = true;
    // The raising hook returns false, meaning the view is gone, so run declines without showing
    // anything and reports the page as not held.
    PageDialogs dialogs(boxes, {{}, [] { return false; }, [&](bool h) { lastHold = h; }});
    QVERIFY(!dialogs.run(Kind::Confirm, QStringLiteral("?"), {}, nullptr));
    QVERIFY(boxes.pageDialogs.isEmpty());
    QVERIFY(!lastHold);
    QVERIFY(!dialogs.isOpen());
}

// The program may end while a dialog is open; what returns then touches nothing of it.
void tst_PageDialogs::destroyedWhileOpen()
{
    FakeMessageBoxes boxes;
    boxes.pageDialogAnswer = {true, QStringLiteral("x"), true};
    auto dialogs = std::make_unique<PageDialogs>(boxes, PageDialogs::Hooks{});
    // Destroys the PageDialogs while its own run is still inside the fake.
    boxes.onPageDialog = [&](const IMessageBoxes::PageDialog &) { dialogs.reset(); };
    QString typed;
    // A raw pointer is kept because dialogs is null after the reset. Although the fake accepts,
    // run returns false and leaves typed empty.
    PageDialogs *running = dialogs.get();
    QVERIFY(!running->run(Kind::Prompt, QStringLiteral("?"), {}, &typed));
    QVERIFY(typed.isEmpty());
}

void tst_PageDialogs::shownText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const int bound = PageDialogs::textBound;
    const QString ellipsis = QStringLiteral("…");
    QTest::newRow("short") << QStringLiteral("访客\n在吗") << QStringLiteral("访客\n在吗");
    QTest::newRow("at the bound") << QString(bound, QLatin1Char('x'))
                                  << QString(bound, QLatin1Char('x'));
    // Fifteen million characters are cut to textBound and marked with an ellipsis.
    QTest::newRow("15 M characters")
        << QString(15000000, QLatin1Char('x')) << QString(bound, QLatin1Char('x')) + ellipsis;
    // Of 100 lines, lineBound are kept: the last one loses its newline and gets the ellipsis.
    QTest::newRow("many lines") << QStringLiteral("a\n").repeated(100)
                                << QStringLiteral("a\n").repeated(PageDialogs::lineBound - 1) +
                                       QStringLiteral("a") + ellipsis;
    // A cut at textBound would fall between the two halves of the first emoji, so the whole emoji
    // goes, leaving bound - 1 characters.
    QTest::newRow("a pair of surrogates at the cut")
        << QString(bound - 1, QLatin1Char('x')) + QStringLiteral("😀😀")
        << QString(bound - 1, QLatin1Char('x')) + ellipsis;
}

// A page's text in a dialog is bounded in length and lines, so that the box fits the screen.
void tst_PageDialogs::shownText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(PageDialogs::shownText(text), shown);

    FakeMessageBoxes boxes;
    PageDialogs dialogs(boxes, {});
    // run applies the same bounds to what it hands the box.
    dialogs.run(Kind::Prompt, text, {}, nullptr);
    QCOMPARE(boxes.pageDialogs.first().text, shown);
}

void tst_PageDialogs::keyboardOnlyFromTheConsole_data()
{
    // 1 means the operator is in the console, 0 means elsewhere, and -1 means the operatorThere
    // hook is left unset.
    QTest::addColumn<int>("there");
    QTest::addColumn<bool>("takes");
    QTest::newRow("operator in the console") << 1 << true;
    QTest::newRow("operator elsewhere") << 0 << false;
    QTest::newRow("nobody says") << -1 << false;
}

// Whether the operator is in the console is asked before the console comes up for the
// dialog, which could make it active.
void tst_PageDialogs::keyboardOnlyFromTheConsole()
{
    QFETCH(int, there);
    QFETCH(bool, takes);
    FakeMessageBoxes boxes;
    // The raising hook sets active to true. If operatorThere were asked after it, the "elsewhere"
    // row would wrongly take the keyboard.
    bool active = there == 1;
    PageDialogs::Hooks hooks{{},
                             [&] {
                                 active = true;
                                 return true;
                             },
                             {},
                             {}};
    // With no operatorThere hook, the prompt does not take the keyboard.
    if (there >= 0)
        hooks.operatorThere = [&] { return active; };
    PageDialogs dialogs(boxes, hooks);
    dialogs.run(Kind::Prompt, QStringLiteral("口令？"), {}, nullptr);
    QCOMPARE(boxes.pageDialogs.first().takesKeyboard, takes);
}

// Runs without a QApplication; the fake stands in for every real box.
QTEST_APPLESS_MAIN(tst_PageDialogs)
#include "tst_pagedialogs.moc"
