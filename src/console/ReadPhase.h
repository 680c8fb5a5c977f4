#pragma once

#include <QtGlobal>

#include <array>

// When the status poll's next read goes. One read a second, as ever; but where the console
// page polls the service at a steady rate, the read is put just after one of the page's
// polls has had its answer, so that what the page just learnt is read at once instead of up
// to a second later. Where the page polls at no steady rate, or has stopped, the read keeps
// the plain second. Times are milliseconds of one monotonic clock.
class ReadPhase final
{
public:
    static constexpr qint64 secondMs = 1000;
    // How far one read may move towards a poll: reads stay between these apart.
    static constexpr qint64 nearestMs = secondMs / 2;
    static constexpr qint64 farthestMs = secondMs * 3 / 2;
    // Past the page's answer time: the page's own handling of the answer.
    static constexpr qint64 handlingMs = 20;
    // Until an answer time is known.
    static constexpr qint64 unknownAnswerMs = 20;
    // A slower answer than this is the service's trouble; the read does not wait for it.
    static constexpr qint64 longestAnswerMs = 370;

    // The page sent a request to its own service.
    void pollSent(qint64 atMs);
    // How long the page's recent answers took, the slowest of them.
    void answersTook(qint64 ms);
    // A new document: its polls start afresh.
    void reset();

    // How long after a read at nowMs the next one goes: secondMs unless aligned to polls.
    qint64 nextReadIn(qint64 nowMs) const;
    // The poll period the reads follow, or 0 when they keep the plain second.
    qint64 followedPeriod(qint64 nowMs) const;

private:
    static constexpr int kept = 9;
    std::array<qint64, kept> m_sent{};
    int m_count = 0;
    qint64 m_answerMs = unknownAnswerMs;
};
