#pragma once

#include "page/PageSnapshot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// The page read, one state at a time (onEvent holds every transition):
//
//   Idle ──asked──> Reading ──answered──> Idle
//                   Reading ──page loaded──> Reading (asked again of the new document)
//                   Reading ──unanswered too long, no page dialog open──> EndingHung
//   EndingHung ──renderer ended──> RendererGone (pageHung)
//   any other ──renderer ended abnormally──> RendererGone (rendererCrashed)
//   any other ──renderer ended for its memory──> RendererGone (pageOutgrewMemory)
//   RendererGone ──page loaded / new renderer──> Idle
//
// Leaving Reading for anything but an answer answers the waiting callers with a lost read;
// asked while EndingHung or RendererGone, they get one later. Open page dialogs hold the
// watch, as the page then waits for the operator. Nothing here knows the engine: it is told
// what happened and asks through the two calls it is made with.
class PageRead final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageRead)

public:
    using Callback = std::function<void(const PageSnapshot &)>;
    struct Engine
    {
        // Runs the reader in the page; its answer comes back through answered(id, ...).
        std::function<void(quint64 id)> send;
        // Ends the page's renderer; false when there is none to end.
        std::function<bool()> endRenderer;
    };

    PageRead(Engine engine, int timeoutMs, QObject *parent = nullptr);
    ~PageRead() override;

    // done runs later, once, unless context is gone by then (see IWebView::takeSnapshot).
    void ask(const QObject *context, Callback done);
    void answered(quint64 id, const PageSnapshot &reply);
    void pageLoaded();
    void rendererEnded(bool forMemory);
    void rendererBack();
    // While a page dialog is open the page waits for the operator, not for us.
    void setDialogOpen(bool open);
    // Nobody is left to take answers; nothing is reported any more.
    void stop();

signals:
    void rendererCrashed();
    void pageHung();
    void pageOutgrewMemory();

private:
    struct Waiter
    {
        QPointer<const QObject> context;
        bool guarded;
        Callback done;
    };
    enum class State { Idle, Reading, EndingHung, RendererGone };
    enum class Event { Asked, Answered, Overdue, PageLoaded, RendererEnded, RendererBack };

    void onEvent(Event event, quint64 id = 0, const PageSnapshot &reply = PageSnapshot(),
                 bool forMemory = false);
    void send();
    void answerWaiting(const PageSnapshot &snapshot);
    void updateWatch();

    Engine m_engine;
    State m_state = State::Idle;
    // The number of the last read sent; a reply to an earlier one is not taken.
    quint64 m_id = 0;
    QList<Waiter> m_waiting;
    QTimer m_watch;
    bool m_dialogOpen = false;
    bool m_stopped = false;
};
