#pragma once

#include <chrono>
#include <cstddef>

// What one client may cost the service. A connection takes a worker only once its request
// head is complete; until then, and between requests, one thread watches all of them, so
// slow or idle clients hold no worker at all.
struct ServerLimits
{
    // Requests served at once; a request that finds no worker free is answered 503.
    int maxWorkers = 64;
    // Of those, kept for requests that carry a valid operator session: no number of other
    // clients can keep a signed-in console from its answers.
    int reservedWorkers = 16;
    // Connections waiting for (the rest of) a request head; beyond this the one that has
    // waited longest is closed.
    int maxWaitingConnections = 512;
    // Requests on one connection before it is closed, and how long it may sit idle between.
    int keepAliveRequests = 100;
    int keepAliveSeconds = 5;
    // From the first byte of a request to the last byte of its answer, whatever the pace.
    std::chrono::milliseconds exchangeDeadline{10000};
    // The request line and the headers together.
    std::size_t maxHeadBytes = 32 * 1024;
    int maxHeaderLines = 100;
    // The library matches a Range header with a backtracking regular expression whose depth
    // grows with the header: a few kilobytes take megabytes of a worker's stack. One range,
    // all a browser asks for, is a few dozen bytes.
    std::size_t maxRangeLineBytes = 256;
    // Bodies beyond this are refused (413) before they are read.
    std::size_t maxBodyBytes = 64 * 1024;
    // A body is awaited by the reception, not by a worker, and must have come within this
    // grace after its head plus a second for every bodyBytesPerSecond: a client that sends it
    // slower is cut off. What the pages send (a message, a login form) is a few kilobytes, a
    // single packet on any line; 64 KiB at that pace take 10 s, which the exchange deadline
    // bounds anyway.
    std::chrono::milliseconds bodyGrace{2000};
    std::size_t bodyBytesPerSecond = 4 * 1024;
};
