/*
 * Counts running and waiting checks under one mutex. enter waits on m_freed until a slot frees or
 * the gate closes. Each Ticket's destructor returns its slot through leave, which wakes one
 * waiter, and close wakes them all.
 */
#include "PasswordGate.h"

PasswordGate::Ticket::~Ticket()
{
    if (m_gate)
        m_gate->leave();
}

PasswordGate::PasswordGate(int slots, int maxWaiting, std::chrono::milliseconds maxWait)
    : m_slots(slots), m_maxWaiting(maxWaiting), m_maxWait(maxWait)
{}

PasswordGate::Ticket PasswordGate::enter()
{
    std::unique_lock lock(m_mutex);
    // When every slot is running and the queue is at its limit, the caller is refused without
    // waiting.
    if (m_closed || (m_running >= m_slots && m_waiting >= m_maxWaiting))
        return Ticket(nullptr);
    ++m_waiting;
    const bool got =
        m_freed.wait_for(lock, m_maxWait, [this] { return m_closed || m_running < m_slots; });
    --m_waiting;
    if (!got || m_closed)
        return Ticket(nullptr);
    ++m_running;
    return Ticket(this);
}

void PasswordGate::leave()
{
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_freed.notify_one();
}

void PasswordGate::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_freed.notify_all();
}
