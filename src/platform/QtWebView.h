#pragma once

#include "page/OperatorLinks.h"
#include "page/PageDialogs.h"
#include "page/PageRead.h"
#include "platform/RendererMemoryWatch.h"
#include "platform/WebView.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

// The console's browser: the engine's page and view, what the main frame may show, which
// clicked links leave for the desktop's browser, and the renderer's ends. The read's states
// are PageRead's; the page's dialogs are PageDialogs'.
class QtWebView final : public IWebView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtWebView)

public:
    // The page's dialogs are shown through boxes, modal to the window holding the view.
    explicit QtWebView(IMessageBoxes &boxes, QObject *parent = nullptr);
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

    // The page's script asked for address at atMs (clockMs).
    void pageRequested(const QUrl &address, qint64 atMs);

    // The browser itself, for tests that look inside.
    QWebEngineView *view() const { return m_view; }

    // The script that callFunction runs, or an empty text when name is not a plain
    // script identifier (nothing is then run).
    static QString functionCallScript(const QString &name);

    // How the engine's report of a failed load counts. ERR_ABORTED (a load replaced by
    // another) never counts as a failure; callers leave such loads out.
    static LoadEnd failureKind(QWebEngineLoadingInfo::ErrorDomain domain, int code);

    // The page's own dialogs; pageDialogOpening comes before each is shown.
    PageDialogs &pageDialogs() { return m_dialogs; }

private:
    void sendRead(quint64 id);
    bool endRenderer();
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
    void askAnswerTimes();

    QPointer<QWebEngineView> m_view;
    bool m_busy = false;
    bool m_destroying = false;
    // Until the empty page of startEngine has ended, or something after it.
    bool m_startingEngine = false;

    PageRead m_read;
    PageDialogs m_dialogs;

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
    static constexpr int answerTimesEvery = 5;
    int m_memoryChecks = 0;
    bool m_answerTimesKnown = false;
    // A question unanswered this long is taken as lost.
    static constexpr qint64 answerTimesLostMs = 10000;
    quint64 m_answerTimesId = 0;
    bool m_answerTimesOut = false;
    QElapsedTimer m_answerTimesSent;
};
