#pragma once

#include "page/OperatorLinks.h"
#include "platform/RendererMemoryWatch.h"
#include "platform/WebView.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

// The page read, one state at a time (readEvent holds every transition):
//
//   Idle ──asked──> Reading ──answered──> Idle
//                   Reading ──page loaded──> Reading (asked again of the new document)
//                   Reading ──10 s unanswered, no page dialog open──> EndingHung
//   EndingHung ──renderer ended──> RendererGone (pageHung)
//   any other ──renderer ended abnormally──> RendererGone (rendererCrashed)
//   any other ──renderer ended for its memory──> RendererGone (pageOutgrewMemory)
//   RendererGone ──page loaded / new renderer──> Idle
//
// Leaving Reading for anything but an answer answers the waiting callers with a lost read;
// asked while EndingHung or RendererGone, they get one later. Open page dialogs hold the
// 10 s watch, as the page then waits for the operator.
class QtWebView final : public IWebView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtWebView)

public:
    explicit QtWebView(QObject *parent = nullptr);
    ~QtWebView() override;

    QWidget *widget() override;
    void navigate(const QUrl &address) override;
    void reload() override;
    void showPlainPage(const QString &html) override;
    bool isBusy() const override;
    QString locationName() const override;
    void takeSnapshot(const QObject *context, SnapshotCallback done) override;
    void callFunction(const QString &name) override;
    void keepToSite(std::function<bool(const QUrl &)> ownSite) override;

    // Starts the engine and a renderer on an empty page, so that the first real page loads
    // sooner. Nothing of that empty page is reported: no downloadComplete, no pageLoadEnded.
    void startEngine();

    // Whether the main frame may go to address. Otherwise it is refused, and opens in the
    // desktop's browser when it is the address of a link the operator has just clicked.
    bool mayShow(const QUrl &address);
    // The page asked for a new window, which is never made: the console shows no second
    // window. When the operator has just clicked a link meant for a new window, that link's
    // address goes to the desktop's browser.
    void newWindowAsked();

    // The renderer is ended past this much memory of its own (RendererMemoryWatch).
    void setRendererMemoryLimit(qint64 bytes) { m_memoryWatch.setLimitBytes(bytes); }

    // The browser itself, for tests that look inside.
    QWebEngineView *view() const { return m_view; }

    // The script that callFunction runs, or an empty text when name is not a plain
    // script identifier (nothing is then run).
    static QString functionCallScript(const QString &name);

    // How the engine's report of a failed load counts. ERR_ABORTED (a load replaced by
    // another) never counts as a failure; callers leave such loads out.
    static LoadEnd failureKind(QWebEngineLoadingInfo::ErrorDomain domain, int code);

    enum class DialogKind { Alert, Confirm, Prompt, Leave };
    // Shows one of the page's own dialogs, modal to the window holding the view, as plain
    // text; pageDialogOpening comes first. answer is the prompt's text. True when accepted.
    bool runPageDialog(DialogKind kind, const QString &text, const QString &defaultText,
                       QString *answer);

private:
    struct Waiter
    {
        QPointer<const QObject> context;
        bool guarded;
        SnapshotCallback done;
    };

    enum class ReadState { Idle, Reading, EndingHung, RendererGone };
    enum class ReadEvent { Asked, Answered, Overdue, PageLoaded, RendererEnded, RendererBack };

    void readEvent(ReadEvent event, quint64 readId = 0, const PageSnapshot &reply = PageSnapshot());
    void sendRead();
    void answerWaiting(const PageSnapshot &snapshot);
    void updateReadWatch();
    void onLoadStarted();
    void onLoadEnded();
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                   int exitCode);
    void onRenderProcessPidChanged(qint64 pid);
    void askAboutOperatorLink(const QUrl &refused);
    void sendLinkQuestion();
    void openOutside(const QUrl &address);
    void checkRendererMemory();

    QPointer<QWebEngineView> m_view;
    bool m_busy = false;
    bool m_destroying = false;
    // Until the empty page of startEngine has ended, or something after it.
    bool m_startingEngine = false;

    ReadState m_read = ReadState::Idle;
    // The number of the last read sent; a reply to an earlier one is not taken.
    quint64 m_readId = 0;
    QList<Waiter> m_waiting;
    QTimer m_readWatch;

    std::function<bool(const QUrl &)> m_ownSite;
    // What leaves for the desktop's browser, asked of the page's isolated world one question
    // at a time: the refused addresses and new windows since the last question was sent.
    OperatorLinks m_operatorLinks;
    struct LinkQuestion
    {
        QList<QUrl> refused;
        bool newWindow = false;
    };
    LinkQuestion m_linkAsked;
    quint64 m_linkQuestionId = 0;
    bool m_linkQuestionOut = false;
    QElapsedTimer m_linkQuestionSent;

    RendererMemoryWatch m_memoryWatch;
    QTimer m_memoryTimer;
    // The renderer was ended for its memory; its end is reported as pageOutgrewMemory.
    bool m_endedForMemory = false;

    int m_dialogsOpen = 0;
    // Page dialogs of the current document, and whether the operator asked for no more.
    int m_dialogsShown = 0;
    bool m_dialogsBlocked = false;
};
