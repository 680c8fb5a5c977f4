#include "page/PageRead.h"

#include <utility>

PageRead::PageRead(Engine engine, int timeoutMs, QObject *parent)
    : QObject(parent), m_engine(std::move(engine))
{
    m_watch.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    m_watch.setTimerType(Qt::PreciseTimer);
    m_watch.setInterval(timeoutMs);
    connect(&m_watch, &QTimer::timeout, this, [this] { onEvent(Event::Overdue); });
}

PageRead::~PageRead() = default;

void PageRead::ask(const QObject *context, Callback done)
{
    if (!done || m_stopped)
        return;
    m_waiting.append({QPointer<const QObject>(context), context != nullptr, std::move(done)});
    onEvent(Event::Asked);
}

void PageRead::answered(quint64 id, const PageSnapshot &reply)
{
    onEvent(Event::Answered, id, reply);
}

void PageRead::pageLoaded()
{
    onEvent(Event::PageLoaded);
}

void PageRead::rendererEnded(bool forMemory)
{
    onEvent(Event::RendererEnded, 0, PageSnapshot(), forMemory);
}

void PageRead::rendererBack()
{
    onEvent(Event::RendererBack);
}

void PageRead::setDialogOpen(bool open)
{
    m_dialogOpen = open;
    updateWatch();
}

void PageRead::stop()
{
    m_stopped = true;
    m_waiting.clear();
    m_watch.stop();
}

// Every change of the read's state, in one place; see the header.
void PageRead::onEvent(Event event, quint64 id, const PageSnapshot &reply, bool forMemory)
{
    if (m_stopped)
        return;
    switch (event) {
    case Event::Asked:
        if (m_state == State::Idle) {
            m_state = State::Reading;
            send();
        } else if (m_state != State::Reading && m_waiting.size() == 1) {
            // No renderer answers a script now; said later, as a page would answer.
            QMetaObject::invokeMethod(
                this, [this] { answerWaiting(PageSnapshot::lostRead()); }, Qt::QueuedConnection);
        }
        break;
    case Event::Answered:
        if (m_state == State::Reading && id == m_id) {
            m_state = State::Idle;
            answerWaiting(reply);
        }
        break;
    case Event::Overdue:
        // This late, the renderer's main thread is stuck, for instance in a page script that
        // never returns. Nothing interrupts page script from outside, and a reload would wait
        // behind it, so the renderer is ended; the reload is the owner's, as after a crash.
        if (m_state != State::Reading || m_dialogOpen)
            break;
        m_state = m_engine.endRenderer() ? State::EndingHung : State::Idle;
        updateWatch();
        answerWaiting(PageSnapshot::lostRead());
        // Without a renderer to end, the owner hears of the hang now.
        if (m_state == State::Idle)
            emit pageHung();
        return;
    case Event::PageLoaded:
        // Whatever was loaded, a renderer shows it. A read sent to the document this load
        // replaced may have gone with it; the new one answers instead, rather than the page
        // being taken for hung.
        if (m_state == State::RendererGone)
            m_state = State::Idle;
        else if (m_state == State::Reading && !m_dialogOpen)
            send();
        break;
    case Event::RendererEnded: {
        const bool hung = m_state == State::EndingHung;
        m_state = State::RendererGone;
        updateWatch();
        // Whoever still waits will not be answered by that renderer.
        answerWaiting(PageSnapshot::lostRead());
        if (forMemory)
            emit pageOutgrewMemory();
        else if (hung)
            emit pageHung();
        else
            emit rendererCrashed();
        return;
    }
    case Event::RendererBack:
        if (m_state == State::RendererGone)
            m_state = State::Idle;
        break;
    }
    updateWatch();
}

void PageRead::send()
{
    m_engine.send(++m_id);
    if (!m_dialogOpen)
        m_watch.start();
}

void PageRead::answerWaiting(const PageSnapshot &snapshot)
{
    if (m_stopped)
        return;
    const QList<Waiter> waiting = std::exchange(m_waiting, {});
    for (const Waiter &w : waiting) {
        if (!w.guarded || w.context)
            w.done(snapshot);
    }
}

// The watch runs while a read is out and no page dialog holds the page.
void PageRead::updateWatch()
{
    const bool watching = m_state == State::Reading && !m_dialogOpen;
    if (!watching)
        m_watch.stop();
    else if (!m_watch.isActive())
        m_watch.start();
}
