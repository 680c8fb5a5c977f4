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
};

void tst_PageDialogs::eachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("shownKind");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("answer");

    const QString text = QStringLiteral("<b>注意</b>");
    const QString leave = PageDialogs::leaveText();
    QTest::newRow("alert") << int(Kind::Alert) << true << int(Shown::Alert) << text << "";
    QTest::newRow("confirm declined")
        << int(Kind::Confirm) << false << int(Shown::Confirm) << text << "";
    QTest::newRow("leave: in the program's words")
        << int(Kind::Leave) << true << int(Shown::Confirm) << leave << "";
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
    boxes.pageDialogAnswer = {accept, QStringLiteral("新名字"), false};
    QWidget *const window = reinterpret_cast<QWidget *>(0x1);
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
    QCOMPARE(shown.defaultText, Kind(kind) == Kind::Prompt ? QStringLiteral("默认") : QString());
    QCOMPARE(shown.over, window);
    QVERIFY(!shown.offerNoMore);
    QCOMPARE(typed, answer.isEmpty() ? QStringLiteral("untouched") : answer);
}

// From the second dialog of a document on, the operator may turn its dialogs off; they come
// back with the next document.
void tst_PageDialogs::repeatedDialogsCanBeTurnedOff()
{
    FakeMessageBoxes boxes;
    boxes.pageDialogAnswer.accepted = true;
    PageDialogs dialogs(boxes, {});
    QVERIFY(dialogs.run(Kind::Alert, QStringLiteral("一"), {}, nullptr));
    boxes.pageDialogAnswer.noMore = true;
    QVERIFY(dialogs.run(Kind::Alert, QStringLiteral("二"), {}, nullptr));
    QCOMPARE(boxes.pageDialogs.size(), 2);
    QVERIFY(!boxes.pageDialogs.at(0).offerNoMore);
    QVERIFY(boxes.pageDialogs.at(1).offerNoMore);

    // Turned off: declined at once, nothing shown.
    QVERIFY(!dialogs.run(Kind::Confirm, QStringLiteral("三"), {}, nullptr));
    QCOMPARE(boxes.pageDialogs.size(), 2);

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
    std::unique_ptr<PageDialogs> dialogs;
    dialogs = std::make_unique<PageDialogs>(
        boxes, PageDialogs::Hooks{{}, {}, [&](bool h) { held.append(h); }});
    bool openInside = false;
    boxes.onPageDialog = [&](const IMessageBoxes::PageDialog &d) {
        openInside = dialogs->isOpen();
        if (d.text == QLatin1String("outer"))
            dialogs->run(Kind::Alert, QStringLiteral("inner"), {}, nullptr);
    };
    dialogs->run(Kind::Alert, QStringLiteral("outer"), {}, nullptr);
    QVERIFY(openInside);
    QVERIFY(!dialogs->isOpen());
    QCOMPARE(held, (QList<bool>{true, true, true, false}));
}

// The view went while its window came up: nothing is shown and the page is not held.
void tst_PageDialogs::noViewLeftShowsNothing()
{
    FakeMessageBoxes boxes;
    bool lastHold = true;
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
    boxes.onPageDialog = [&](const IMessageBoxes::PageDialog &) { dialogs.reset(); };
    QString typed;
    PageDialogs *running = dialogs.get();
    QVERIFY(!running->run(Kind::Prompt, QStringLiteral("?"), {}, &typed));
    QVERIFY(typed.isEmpty());
}

QTEST_APPLESS_MAIN(tst_PageDialogs)
#include "tst_pagedialogs.moc"
