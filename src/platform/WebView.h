#pragma once

#include "page/PageSnapshot.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The embedded browser that shows the service's console page. Everything the program asks
// of the page goes through here; page script answers later, never inside the call.
class IWebView : public QObject
{
    Q_OBJECT

public:
    using SnapshotCallback = std::function<void(const PageSnapshot &)>;
    // How long a read may stay unanswered, page dialogs aside, before the page counts as hung.
    static constexpr int readTimeoutMs = 10000;

    using QObject::QObject;
    ~IWebView() override = default;

    // The clock of pageRequestSent: milliseconds of the monotonic clock.
    static qint64 clockMs()
    {
        QElapsedTimer clock;
        clock.start();
        return clock.msecsSinceReference();
    }

    // The widget to place in a window; the window may take it as its child.
    virtual QWidget *widget() = 0;

    // Starts loading a full address (scheme included) and returns at once.
    virtual void navigate(const QUrl &address) = 0;
    virtual void reload() = 0;
    // Shows a page of the program's own, made of html alone. Its load ends like any other
    // (downloadComplete) but is never reported as pageLoadEnded.
    virtual void showPlainPage(const QString &html) = 0;
    // True while a navigation or download is under way.
    virtual bool isBusy() const = 0;
    // The title of the page shown.
    virtual QString locationName() const = 0;

    // Reads s, m and i in one go. done runs later on this thread, once: with answered false
    // when no document could answer, and lost as well when the read was given up (a dead or
    // hung renderer: what the page holds is not known); not at all when context is
    // gone by then or the view is being destroyed. At most one read is under way at a time:
    // a read asked for while one is under way is answered with that one's reply.
    virtual void takeSnapshot(const QObject *context, SnapshotCallback done) = 0;
    // Calls window[name]() when the page has a function of that name; otherwise nothing
    // happens. The result is not used.
    virtual void callFunction(const QString &name) = 0;

    // The outside pages the main frame may show (the program's own plain pages always may).
    // A navigation of the main frame elsewhere is refused, and the view stays where it was;
    // only the address of a link the operator has just clicked in the page (not in one of
    // its frames) goes to the desktop's browser. New windows are never made. Sub-frames and
    // resources are not restricted. Until this is called, every page may show.
    virtual void keepToSite(std::function<bool(const QUrl &)> ownSite) = 0;

    // How a load of an outside page in the main frame ended.
    enum class LoadEnd {
        // The page is there: shown by the service, whatever its own content says.
        Loaded,
        // It could not be had: refused, unreachable, name not resolved, timed out, the
        // connection lost, or an answer of 500 to 599. Trying again later may help.
        Unreachable,
        // Anything else that failed: a certificate, a refused scheme, a 4xx without a body.
        OtherFailure,
    };
    Q_ENUM(LoadEnd)

signals:
    // Every finished, stopped or failed load, the first one included.
    void downloadComplete();
    // A load of an outside page ended, after its downloadComplete. A load stopped, or
    // replaced by another navigation before it ended, is not reported.
    void pageLoadEnded(const QUrl &address, IWebView::LoadEnd end);
    // The page's renderer died abnormally; the page is blank until it is loaded again.
    void rendererCrashed();
    // The page is about to show one of its own dialogs (alert, confirm, prompt, leave-page
    // question), modal to the window that holds the view. That window should come up
    // first: a page dialog must never sit, unseen, over a hidden window.
    void pageDialogOpening();
    // The page stopped answering: a read went unanswered for readTimeoutMs while no page
    // dialog was open. Its renderer has been ended, so the page is blank until it is loaded
    // again, exactly as after rendererCrashed.
    void pageHung();
    // The page's renderer held more memory than any working console page needs, and has been
    // ended, so the page is blank until it is loaded again, exactly as after rendererCrashed.
    void pageOutgrewMemory();
    // The page sent a request of its own script to its own service (the console's poll
    // among them), at atMs of clockMs.
    void pageRequestSent(qint64 atMs);
    // The slowest of the page's recent answers to such requests took this long.
    void pageAnswersTook(qint64 ms);
};
