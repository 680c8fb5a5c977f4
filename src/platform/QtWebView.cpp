#include "platform/QtWebView.h"

#include "page/AnswerTimes.h"
#include "page/WindowOpenGuard.h"
#include "platform/RendererProcess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <utility>

namespace {

// The page of the console view: its dialogs go through the view, which brings its window
// up first and shows them as plain text.
class ConsolePage final : public QWebEnginePage
{
public:
    ConsolePage(QtWebView *owner, QObject *parent) : QWebEnginePage(parent), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return !isMainFrame || !m_owner || m_owner->mayShow(url);
    }
    // No page is made: a page for each window.open cost the renderer and this process
    // megabytes apiece, and the console shows no second window anyway.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        if (m_owner)
            m_owner->newWindowAsked();
        return nullptr;
    }
    // The page's console is the page's business, and its messages carry addresses.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {}
    void javaScriptAlert(const QUrl &, const QString &msg) override
    {
        if (m_owner)
            m_owner->pageDialogs().run(PageDialogs::Kind::Alert, msg, {}, nullptr);
    }
    bool javaScriptConfirm(const QUrl &, const QString &msg) override
    {
        // The engine asks its leave-page question through here, in its own words.
        const bool leave =
            msg == QCoreApplication::translate("QWebEnginePage",
                                               "Are you sure you want to leave this page? Changes "
                                               "that you made may not be saved.");
        return m_owner && m_owner->pageDialogs().run(leave ? PageDialogs::Kind::Leave
                                                           : PageDialogs::Kind::Confirm,
                                                     msg, {}, nullptr);
    }
    bool javaScriptPrompt(const QUrl &, const QString &msg, const QString &defaultValue,
                          QString *result) override
    {
        return m_owner &&
               m_owner->pageDialogs().run(PageDialogs::Kind::Prompt, msg, defaultValue, result);
    }

private:
    QPointer<QtWebView> m_owner;
};

// Tells the view of each request the page's own script makes (the console's poll among
// them) the moment the engine has it; nothing is changed or held.
class RequestWatch final : public QWebEngineUrlRequestInterceptor
{
public:
    explicit RequestWatch(QtWebView *owner) : QWebEngineUrlRequestInterceptor(owner), m_owner(owner)
    {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeXhr)
            return;
        const qint64 at = IWebView::clockMs();
        // Asked on the thread of the view in this Qt; queued, in case another asks.
        QMetaObject::invokeMethod(
            m_owner,
            [owner = m_owner, url = info.requestUrl(), at] {
                if (owner)
                    owner->pageRequested(url, at);
            },
            Qt::AutoConnection);
    }

private:
    QPointer<QtWebView> m_owner;
};

// The program's own isolated world, where the operator's clicks and the timing of the page's
// answers are seen: the page's scripts cannot reach it.
constexpr quint32 linkWorld = QWebEngineScript::ApplicationWorld;

// While an address the operator clicked goes to the desktop, the messages that would name
// it (Qt names the whole address when the desktop has no program for it) are not written.
QMutex quietMutex;
QString quietAddress;
QtMessageHandler nextHandler = nullptr;

void withoutQuietAddress(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&quietMutex);
        if (!quietAddress.isEmpty() && text.contains(quietAddress))
            return;
        next = nextHandler;
    }
    next(type, context, text);
}

QUrl blankPage()
{
    return QUrl(QStringLiteral("about:blank"));
}

} // namespace

QtWebView::QtWebView(IMessageBoxes &boxes, QObject *parent)
    : IWebView(parent), m_view(new QWebEngineView),
      m_read({[this](quint64 id) { sendRead(id); }, [this] { return endRenderer(); }},
             readTimeoutMs),
      m_dialogs(boxes,
                {[this]() -> QWidget * { return m_view ? m_view->window() : nullptr; },
                 [self = QPointer<QtWebView>(this)] {
                     if (self)
                         emit self->pageDialogOpening();
                     return self && self->m_view && !self->m_destroying;
                 },
                 [this](bool open) { m_read.setDialogOpen(open); },
                 [this] { return m_view && QApplication::activeWindow() == m_view->window(); }}),
      m_memoryWatch(rendererMemoryBytes, endRendererProcess)
{
    connect(&m_read, &PageRead::rendererCrashed, this, &IWebView::rendererCrashed);
    connect(&m_read, &PageRead::pageHung, this, &IWebView::pageHung);
    connect(&m_read, &PageRead::pageOutgrewMemory, this, &IWebView::pageOutgrewMemory);
    auto *page = new ConsolePage(this, m_view);
    m_view->setPage(page);
    // Set on the view itself, so it holds for every page the view ever shows.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);

    // Each runs at document creation, before any page script; all but the guard in the main
    // frame only.
    const auto install = [page](const QString &name, const QString &source, quint32 world,
                                bool subFrames = false) {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(subFrames);
        page->scripts().insert(script);
    };
    install(QStringLiteral("quorvane-window-open"), WindowOpenGuard::installScript(),
            QWebEngineScript::MainWorld, true);
    install(PageSnapshot::readerName(), PageSnapshot::installScript(), QWebEngineScript::MainWorld);
    install(QStringLiteral("quorvane-answer-times"), AnswerTimes::installScript(), linkWorld);
    install(QStringLiteral("quorvane-operator-clicks"), OperatorLinks::installScript(), linkWorld);
    page->setUrlRequestInterceptor(new RequestWatch(this));
    // The engine's own refusal of window.open without the operator's click, behind the
    // page's (WindowOpenGuard).
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    connect(page, &QWebEnginePage::loadingChanged, this, &QtWebView::onLoadingChanged);
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            &QtWebView::onRenderProcessTerminated);
    connect(page, &QWebEnginePage::renderProcessPidChanged, this,
            &QtWebView::onRenderProcessPidChanged);
    // The console needs no notifications, camera, microphone, location or screen: each
    // request gets its answer, a refusal, so that the page's promise settles.
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    m_memoryTimer.setInterval(RendererMemoryWatch::intervalMs);
    connect(&m_memoryTimer, &QTimer::timeout, this, &QtWebView::checkRendererMemory);
    m_memoryTimer.start();
}

QtWebView::~QtWebView()
{
    // The page answers its open reads as it goes; nobody is left to take those answers.
    m_destroying = true;
    m_read.stop();
    // The window hosting the view may have taken and deleted it already.
    delete m_view.data();
}

QWidget *QtWebView::widget()
{
    return m_view;
}

void QtWebView::navigate(const QUrl &address)
{
    if (!m_view)
        return;
    m_busy = true;
    m_view->setUrl(address);
}

void QtWebView::reload()
{
    if (!m_view)
        return;
    m_busy = true;
    m_view->reload();
}

void QtWebView::startEngine()
{
    if (!m_view)
        return;
    m_startingEngine = true;
    m_view->setUrl(blankPage());
}

void QtWebView::showPlainPage(const QString &html)
{
    if (!m_view)
        return;
    m_busy = true;
    // No base address: the page is a data address, which no outside page can navigate to.
    m_view->setHtml(html);
}

bool QtWebView::isBusy() const
{
    return m_busy;
}

QString QtWebView::locationName() const
{
    return m_view ? m_view->title() : QString();
}

void QtWebView::takeSnapshot(const QObject *context, SnapshotCallback done)
{
    if (!m_view || m_destroying)
        return;
    m_read.ask(context, std::move(done));
}

void QtWebView::sendRead(quint64 id)
{
    if (!m_view)
        return;
    QPointer<QtWebView> self(this);
    m_view->page()->runJavaScript(
        PageSnapshot::script(), QWebEngineScript::MainWorld, [self, id](const QVariant &result) {
            if (self)
                self->m_read.answered(id, PageSnapshot::fromScriptResult(result));
        });
}

bool QtWebView::endRenderer()
{
    return m_view && endRendererProcess(m_view->page()->renderProcessPid());
}

void QtWebView::keepToSite(std::function<bool(const QUrl &)> ownSite)
{
    m_ownSite = std::move(ownSite);
}

bool QtWebView::mayShow(const QUrl &address)
{
    // The program's own plain pages are data: pages it sets itself; the engine keeps pages
    // from opening data: addresses in the main frame.
    const QString scheme = address.scheme();
    if (!m_ownSite || scheme == QLatin1String("data") || address == blankPage() ||
        m_ownSite(address))
        return true;
    askAboutOperatorLink(address);
    return false;
}

void QtWebView::newWindowAsked()
{
    askAboutOperatorLink(QUrl());
}

// Whether the operator clicked what was refused is known only to the isolated world of the
// page that asked; the question goes there, after the refusal.
void QtWebView::askAboutOperatorLink(const QUrl &refused)
{
    if (m_destroying || !m_view)
        return;
    if (refused.isEmpty()) {
        m_linkAsked.newWindow = true;
    } else if (!m_linkAsked.refused.contains(refused)) {
        // A page that navigates again and again keeps no list growing here; the operator's
        // click is among the latest.
        constexpr int kept = 16;
        if (m_linkAsked.refused.size() == kept)
            m_linkAsked.refused.removeFirst();
        m_linkAsked.refused.append(refused);
    }
    // An answer this late has no fresh click to give; it may never come when the document
    // went meanwhile.
    if (m_linkQuestionOut && m_linkQuestionSent.elapsed() > OperatorLinks::freshMs)
        m_linkQuestionOut = false;
    if (!m_linkQuestionOut)
        sendLinkQuestion();
}

void QtWebView::sendLinkQuestion()
{
    const quint64 id = ++m_linkQuestionId;
    m_linkQuestionOut = true;
    m_linkQuestionSent.start();
    QPointer<QtWebView> self(this);
    m_view->page()->runJavaScript(
        OperatorLinks::questionScript(), linkWorld,
        [self, id, asked = std::exchange(m_linkAsked, {})](const QVariant &result) {
            if (!self || self->m_destroying || id != self->m_linkQuestionId)
                return;
            self->m_linkQuestionOut = false;
            const std::optional<OperatorLinks::Click> click =
                OperatorLinks::clickFromScriptResult(result);
            for (const QUrl &refused : asked.refused) {
                if (const auto address = self->m_operatorLinks.forNavigation(refused, click))
                    self->openOutside(*address);
            }
            if (asked.newWindow) {
                if (const auto address = self->m_operatorLinks.forNewWindow(click))
                    self->openOutside(*address);
            }
            if (self && (!self->m_linkAsked.refused.isEmpty() || self->m_linkAsked.newWindow))
                self->sendLinkQuestion();
        });
}

void QtWebView::openOutside(const QUrl &address)
{
    QtMessageHandler previous = nullptr;
    {
        // A message from another thread waits for nextHandler.
        QMutexLocker lock(&quietMutex);
        quietAddress = address.toString();
        previous = qInstallMessageHandler(withoutQuietAddress);
        nextHandler = previous;
    }
    const bool opened = QDesktopServices::openUrl(address);
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&quietMutex);
        quietAddress.clear();
    }
    if (!opened)
        qWarning("No program of the desktop opened a link the operator clicked");
}

void QtWebView::pageRequested(const QUrl &address, qint64 atMs)
{
    if (m_destroying || !m_ownSite || !m_ownSite(address))
        return;
    emit pageRequestSent(atMs);
}

void QtWebView::askAnswerTimes()
{
    // One question at a time. Now and then a renderer's own worlds never answer at all; the
    // questions must not pile up, one each second, for as long as the page stays.
    if (m_answerTimesOut && m_answerTimesSent.elapsed() < answerTimesLostMs)
        return;
    const quint64 id = ++m_answerTimesId;
    m_answerTimesOut = true;
    m_answerTimesSent.start();
    QPointer<QtWebView> self(this);
    m_view->page()->runJavaScript(AnswerTimes::questionScript(), linkWorld,
                                  [self, id](const QVariant &result) {
                                      if (!self || self->m_destroying)
                                          return;
                                      if (id == self->m_answerTimesId)
                                          self->m_answerTimesOut = false;
                                      const auto ms = AnswerTimes::fromScriptResult(result);
                                      self->m_answerTimesKnown = ms.has_value();
                                      if (ms)
                                          emit self->pageAnswersTook(*ms);
                                  });
}

void QtWebView::checkRendererMemory()
{
    if (!m_view || m_destroying)
        return;
    // The answer times change slowly; every few seconds is often enough once they are known,
    // but a new page is asked each second until its first answers have come.
    if (++m_memoryChecks % answerTimesEvery == 0 || !m_answerTimesKnown)
        askAnswerTimes();
    if (m_memoryWatch.check(m_view->page()->renderProcessPid()))
        m_endedForMemory = true;
}

QString QtWebView::functionCallScript(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!identifier.match(name).hasMatch())
        return {};
    // The name goes in as a string literal, never as code.
    const QString literal = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{name}).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function (n) { try { var f = window[n[0]];"
                          " if (typeof f === 'function') f.call(window); } catch (e) {} })(") +
           literal + QStringLiteral(");");
}

void QtWebView::callFunction(const QString &name)
{
    const QString script = functionCallScript(name);
    if (!m_view || script.isEmpty())
        return;
    m_view->page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

void QtWebView::onLoadStarted()
{
    m_busy = true;
    m_dialogs.documentStarted();
}

void QtWebView::onLoadEnded()
{
    m_busy = false;
    m_read.pageLoaded();
    emit downloadComplete();
}

namespace {
// Chromium's network error numbers used below.
constexpr int errAborted = -3;
constexpr int errTimedOut = -7;
constexpr int errNetworkChanged = -21;
constexpr int errEmptyResponse = -324;
} // namespace

IWebView::LoadEnd QtWebView::failureKind(QWebEngineLoadingInfo::ErrorDomain domain, int code)
{
    switch (domain) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        // -100 to -199: refused, reset, closed, unreachable, name not resolved, timed out.
        return LoadEnd::Unreachable;
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return LoadEnd::Unreachable;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        return code == errTimedOut || code == errNetworkChanged ? LoadEnd::Unreachable
                                                                : LoadEnd::OtherFailure;
    case QWebEngineLoadingInfo::HttpErrorDomain:
        // A service restarting closes connections without an answer.
        return code == errEmptyResponse ? LoadEnd::Unreachable : LoadEnd::OtherFailure;
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return code >= 500 && code <= 599 ? LoadEnd::Unreachable : LoadEnd::OtherFailure;
    default:
        return LoadEnd::OtherFailure;
    }
}

// Every load starts and ends here, with its address (the engine reports each right after
// loadStarted or loadFinished). Measured with Qt 6.4: a refused port reports
// ConnectionErrorDomain -102 and an unknown name -105, both on the engine's error page; an
// answer of 503 with a body reports HttpStatusCodeDomain 503 and shows that body.
void QtWebView::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    const bool started = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
    if (m_startingEngine && info.url() == blankPage()) {
        // The page the engine was started on is nobody's business.
        if (!started)
            m_startingEngine = false;
        return;
    }
    if (started) {
        onLoadStarted();
        return;
    }
    // Whatever came after the start-up page ended it, reported or not.
    m_startingEngine = false;
    onLoadEnded();
    if (info.url().scheme() == QLatin1String("data"))
        return; // the program's own plain page
    LoadEnd end;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        end = LoadEnd::Loaded;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorCode() == errAborted)
            return;
        end = failureKind(info.errorDomain(), info.errorCode());
        break;
    default:
        return;
    }
    // Reported once the engine is done with this load, so that the receiver may navigate.
    QMetaObject::invokeMethod(
        this, [this, url = info.url(), end] { emit pageLoadEnded(url, end); },
        Qt::QueuedConnection);
}

void QtWebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                          int)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    m_busy = false;
    m_read.rendererEnded(std::exchange(m_endedForMemory, false));
}

void QtWebView::onRenderProcessPidChanged(qint64 pid)
{
    if (pid > 0)
        m_read.rendererBack();
}
