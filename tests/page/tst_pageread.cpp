/*
 * Checks PageRead's states through a Rig that stands in for the engine. The Rig records each read
 * id PageRead sends and counts the calls that end the renderer. The test then plays the engine's
 * part by calling answered, pageLoaded, rendererEnded or rendererBack on the read. The time-bound
 * cases run a real event loop against a 200 ms timeout, so they wait in multiples of it.
 */
#include "page/PageRead.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The read over a stand-in engine: the test answers the reads it was sent.
struct Rig
{
    // Ids in the order the read sent them. Tests answer with last() for the current read, or with
    // first() for one that a later load replaced.
    QList<quint64> sent;
    int ended = 0;
    // The value the end callback returns. The unansweredReadEndsTheRenderer rows show its effect:
    // true holds pageHung back until rendererEnded, false emits it at once.
    bool rendererToEnd = true;
    // Constructed after sent, ended and rendererToEnd, which its two callbacks touch; answers is
    // touched only from the ask callback.
    PageRead read{{[this](quint64 id) { sent.append(id); },
                   [this] {
                       ++ended;
                       return rendererToEnd;
                   }},
                  timeoutMs};
    QList<PageSnapshot> answers;

    // Passed to PageRead as its watch time; each wait below is a multiple of it, such as 5 × 200 =
    // 1000 ms.
    static constexpr int timeoutMs = 200;
    void ask()
    {
        // A null context, so the answer is not tied to any object's lifetime, unlike in
        // goneContextIsNotAnswered.
        read.ask(nullptr, [this](const PageSnapshot &p) { answers.append(p); });
    }
};

// An answered snapshot whose s is the number given; m and i keep their defaults.
PageSnapshot page(int s)
{
    PageSnapshot p;
    p.answered = true;
    p.s = PageValue::number(s);
    return p;
}

} // namespace

// The read's states, without an engine: who is answered with what, and when the page is
// taken for hung.
class tst_PageRead : public QObject
{
    Q_OBJECT

private slots:
    void askedTogetherShareOneRead();
    void lateAnswerOfAReplacedDocumentIsNotTaken();
    void unansweredReadEndsTheRenderer_data();
    void unansweredReadEndsTheRenderer();
    void openDialogHoldsTheWatch();
    void rendererEndIsReportedByItsCause_data();
    void rendererEndIsReportedByItsCause();
    void goneContextIsNotAnswered();
};

void tst_PageRead::askedTogetherShareOneRead()
{
    Rig rig;
    rig.ask();
    rig.ask();
    // The second ask joins the read already out instead of sending its own.
    QCOMPARE(rig.sent.size(), 1);
    rig.read.answered(rig.sent.last(), page(2));
    // Both waiting callbacks receive the one answer, the second included.
    QCOMPARE(rig.answers.size(), 2);
    QCOMPARE(rig.answers.at(1).s, PageValue::number(2));
}

// A load while a read is out asks the new document; the old one's answer, when it comes
// after all, is not taken.
void tst_PageRead::lateAnswerOfAReplacedDocumentIsNotTaken()
{
    Rig rig;
    rig.ask();
    // A load while the read is out sends a fresh read, so two ids are now out.
    rig.read.pageLoaded();
    QCOMPARE(rig.sent.size(), 2);
    rig.read.answered(rig.sent.first(), page(1));
    QVERIFY(rig.answers.isEmpty());
    rig.read.answered(rig.sent.last(), page(3));
    QCOMPARE(rig.answers.size(), 1);
    QCOMPARE(rig.answers.first().s, PageValue::number(3));
}

void tst_PageRead::unansweredReadEndsTheRenderer_data()
{
    QTest::addColumn<bool>("rendererToEnd");
    QTest::newRow("renderer ended, hung told at its end") << true;
    QTest::newRow("no renderer to end: hung told at once") << false;
}

void tst_PageRead::unansweredReadEndsTheRenderer()
{
    QFETCH(bool, rendererToEnd);
    Rig rig;
    rig.rendererToEnd = rendererToEnd;
    QSignalSpy hung(&rig.read, &PageRead::pageHung);
    QSignalSpy crashed(&rig.read, &PageRead::rendererCrashed);
    rig.ask();
    // The watch must fire once within 1000 ms; QTRY keeps the event loop running so that the timer
    // can fire.
    QTRY_COMPARE_WITH_TIMEOUT(rig.ended, 1, 5 * Rig::timeoutMs);
    QCOMPARE(rig.answers.size(), 1);
    // An asker still waiting when the watch fires is answered with a lost snapshot rather than
    // left waiting.
    QVERIFY(rig.answers.first().lost);
    QCOMPARE(hung.size(), rendererToEnd ? 0 : 1);
    if (rendererToEnd) {
        // An end that is not for memory, after a watch-ordered end, is reported as hung, not as a
        // crash.
        rig.read.rendererEnded(false);
        QCOMPARE(hung.size(), 1);
        QCOMPARE(crashed.size(), 0);
        // Asked while the page is gone: a lost read, later, and nothing sent.
        rig.ask();
        // The lost answer to an ask while the page is gone comes from the event loop, not inside
        // ask, so none has arrived yet.
        QCOMPARE(rig.answers.size(), 1);
        QTRY_COMPARE(rig.answers.size(), 2);
        QVERIFY(rig.answers.last().lost);
        // No read is sent while the page is gone.
        QCOMPARE(rig.sent.size(), 1);
        // A new load clears the gone state, and asks send reads again.
        rig.read.pageLoaded();
        rig.ask();
        QCOMPARE(rig.sent.size(), 2);
    }
}

void tst_PageRead::openDialogHoldsTheWatch()
{
    Rig rig;
    rig.ask();
    // An open dialog pauses the watch on the read that is out, so three timeouts pass without
    // ending the renderer.
    rig.read.setDialogOpen(true);
    QTest::qWait(3 * Rig::timeoutMs);
    QCOMPARE(rig.ended, 0);
    rig.read.setDialogOpen(false);
    rig.read.answered(rig.sent.last(), page(1));
    QCOMPARE(rig.answers.size(), 1);
    QVERIFY(!rig.answers.first().lost);
    // Once answered, no watch is left running that could still end the renderer.
    QTest::qWait(2 * Rig::timeoutMs);
    QCOMPARE(rig.ended, 0);
}

void tst_PageRead::rendererEndIsReportedByItsCause_data()
{
    QTest::addColumn<bool>("forMemory");
    QTest::newRow("crashed") << false;
    QTest::newRow("ended for its memory") << true;
}

void tst_PageRead::rendererEndIsReportedByItsCause()
{
    QFETCH(bool, forMemory);
    Rig rig;
    QSignalSpy crashed(&rig.read, &PageRead::rendererCrashed);
    QSignalSpy outgrew(&rig.read, &PageRead::pageOutgrewMemory);
    rig.ask();
    // An end of the renderer answers the waiting asker at once with a lost snapshot, and forMemory
    // picks which of the two signals is sent.
    rig.read.rendererEnded(forMemory);
    QCOMPARE(rig.answers.size(), 1);
    QVERIFY(rig.answers.first().lost);
    QCOMPARE(crashed.size(), forMemory ? 0 : 1);
    QCOMPARE(outgrew.size(), forMemory ? 1 : 0);
    // rendererBack lets asks send reads again.
    rig.read.rendererBack();
    rig.ask();
    QCOMPARE(rig.sent.size(), 2);
}

void tst_PageRead::goneContextIsNotAnswered()
{
    Rig rig;
    auto context = std::make_unique<QObject>();
    int calls = 0;
    rig.read.ask(context.get(), [&](const PageSnapshot &) { ++calls; });
    // The context is destroyed before the answer arrives, so the callback tied to it must not run.
    context.reset();
    rig.read.answered(rig.sent.last(), page(1));
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(tst_PageRead)
#include "tst_pageread.moc"
