#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets a few password checks run at a time. Each check is a deliberately slow key derivation;
// without a gate, a burst of logins would take every worker and both processor cores, and the
// operators' polls would wait behind them.
class PasswordGate final
{
public:
    // Holds one of the slots while it lives; false when none was had.
    class Ticket final
    {
    public:
        explicit Ticket(PasswordGate *gate) : m_gate(gate) {}
        ~Ticket();
        Q_DISABLE_COPY_MOVE(Ticket)
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        PasswordGate *m_gate;
    };

    PasswordGate(int slots, int maxWaiting, std::chrono::milliseconds maxWait);
    Q_DISABLE_COPY_MOVE(PasswordGate)

    // Waits for a slot; refused at once when too many wait already, or after maxWait.
    [[nodiscard]] Ticket enter();
    // Refuses every waiter now and from now on.
    void close();

private:
    void leave();

    const int m_slots;
    const int m_maxWaiting;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_running = 0;
    int m_waiting = 0;
    bool m_closed = false;
};
