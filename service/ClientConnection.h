#pragma once

#include "HeadScanner.h"
#include "ServerLimits.h"

#include <QtGlobal>

#include <chrono>
#include <string>

// One client connection as it passes between the reception, which waits for a request head,
// and the worker that answers that request.
struct ClientConnection
{
    using Clock = std::chrono::steady_clock;

    ClientConnection(int socket, const ServerLimits &limits)
        : sock(socket), scanner(limits), requestsLeft(limits.keepAliveRequests)
    {}
    Q_DISABLE_COPY_MOVE(ClientConnection)

    const int sock;
    // Received and not yet taken; the request under way begins at begin.
    std::string buffer;
    std::size_t begin = 0;
    // Bytes after begin that the scanner has seen.
    std::size_t scanned = 0;
    HeadScanner scanner;
    int requestsLeft;
    // Closed when the next request has not begun by then.
    Clock::time_point idleUntil;
    // The request under way, from its first byte to the last byte of its answer.
    Clock::time_point deadline;
    // The body the reception waits for before a worker takes the request, and until when.
    std::size_t bodyBytes = 0;
    Clock::time_point bodyDeadline;
    // The reception has told the client to go on with its body ("100 Continue").
    bool continued = false;
};
