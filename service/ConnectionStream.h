#pragma once

#include "ServerLimits.h"

#include <httplib.h>

#include <chrono>
#include <vector>

// One client connection as the HTTP library reads and writes it, with the service's bounds
// applied: a deadline for each whole exchange instead of one per read (a client sending a byte
// every two seconds never hits a per-read timeout), caps on the request head and body, and a
// wake-up as soon as the service stops.
class ConnectionStream final : public httplib::Stream
{
public:
    enum class Failure { None, PeerClosed, Deadline, HeadTooLarge, BodyTooLarge, Stopped, Error };

    ConnectionStream(int sock, int stopFd, const ServerLimits &limits);

    // Waits up to idle for the next request to begin; false when none came or the service stops.
    bool waitForRequest(std::chrono::milliseconds idle);
    // Starts the clock and the head count for one request and its answer.
    void beginExchange();
    // The request line, the headers and the blank line after them have all been read.
    bool headComplete() const { return !m_inHead; }
    Failure failure() const { return m_failure; }
    // Half-closes, then reads what the client still sends for a moment, so that a client whose
    // request was refused half-way reads the refusal instead of a reset connection.
    void closeGracefully();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_sock; }

private:
    enum class Ready { Yes, TimedOut, Stopped, Failed };
    using Clock = std::chrono::steady_clock;

    Ready waitFor(short events, Clock::time_point until) const;
    bool countHeadByte(char byte);
    ssize_t fail(Failure failure);
    ssize_t failFor(Ready ready);

    const int m_sock;
    const int m_stopFd;
    const ServerLimits &m_limits;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    Clock::time_point m_deadline;
    bool m_inHead = true;
    size_t m_headBytes = 0;
    int m_headLines = 0;
    size_t m_lineLength = 0;
    char m_lineStart[6] = {};
    bool m_rangeLine = false;
    char m_previous = 0;
    size_t m_bodyBytes = 0;
    Failure m_failure = Failure::None;
};
