#pragma once

#include "ServerLimits.h"

#include <cstddef>

// Reads a request head byte by byte as it arrives and tells where it ends, or why it is
// refused. The HTTP library skips header lines it cannot parse and keeps a name with a blank
// before its colon as a different name, so a front end and this service could disagree about
// where a request ends; such heads are refused before the library sees them.
class HeadScanner final
{
public:
    enum class Verdict {
        Incomplete,
        Complete,
        // 400: NUL, CR without LF, LF without CR, a folded or nameless header line, a blank or
        // another character outside a token in a header name.
        Malformed,
        // 414: the request line alone is beyond the head limit.
        LineTooLong,
        // 431: too many bytes or lines, or an over-long Range line.
        TooLarge,
    };

    explicit HeadScanner(const ServerLimits &limits) : m_limits(&limits) {}

    // Takes the next byte; the verdict stays once it is no longer Incomplete.
    Verdict take(char byte);
    // For the next request on the same connection.
    void reset() { *this = HeadScanner(*m_limits); }
    Verdict verdict() const { return m_verdict; }
    // Bytes taken, the blank line that ends the head included.
    std::size_t size() const { return m_bytes; }
    bool started() const { return m_bytes > 0; }

private:
    Verdict refuse(Verdict verdict) { return m_verdict = verdict; }

    const ServerLimits *m_limits;
    Verdict m_verdict = Verdict::Incomplete;
    std::size_t m_bytes = 0;
    int m_lines = 0;
    std::size_t m_lineLength = 0;
    bool m_nameDone = false;
    bool m_rangeLine = false;
    char m_lineStart[6] = {};
    char m_previous = 0;
};
