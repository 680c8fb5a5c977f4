#include "HeadScanner.h"

#include <cctype>
#include <cstring>

namespace {

// A header name is a token: letters, digits and these.
bool isTokenChar(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

} // namespace

HeadScanner::Verdict HeadScanner::take(char byte)
{
    if (m_verdict != Verdict::Incomplete)
        return m_verdict;
    if (++m_bytes > m_limits->maxHeadBytes)
        return refuse(m_lines == 0 ? Verdict::LineTooLong : Verdict::TooLarge);
    const char previous = m_previous;
    m_previous = byte;
    if (byte == '\0' || (previous == '\r' && byte != '\n'))
        return refuse(Verdict::Malformed);
    if (byte == '\r')
        return m_verdict;
    if (byte == '\n') {
        if (previous != '\r')
            return refuse(Verdict::Malformed);
        if (m_lineLength == 0 && m_lines > 0)
            return m_verdict = Verdict::Complete;
        if (m_lines > 0 && !m_nameDone)
            return refuse(Verdict::Malformed);
        if (++m_lines > m_limits->maxHeaderLines + 1)
            return refuse(Verdict::TooLarge);
        m_lineLength = 0;
        m_nameDone = false;
        m_rangeLine = false;
        return m_verdict;
    }

    ++m_lineLength;
    // The request line is the library's to judge; header lines are checked here.
    if (m_lines == 0)
        return m_verdict;
    if (!m_nameDone) {
        // A line that begins with a blank continues the last one (obs-fold); a blank before
        // the colon makes another name.
        if (byte == ':' && m_lineLength > 1)
            m_nameDone = true;
        else if (!isTokenChar(byte))
            return refuse(Verdict::Malformed);
    }
    if (m_lineLength <= sizeof(m_lineStart)) {
        m_lineStart[m_lineLength - 1] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
        if (m_lineLength == sizeof(m_lineStart))
            m_rangeLine = std::memcmp(m_lineStart, "range:", sizeof(m_lineStart)) == 0;
    }
    // The library matches a Range header with a backtracking regular expression.
    if (m_rangeLine && m_lineLength > m_limits->maxRangeLineBytes)
        return refuse(Verdict::TooLarge);
    return m_verdict;
}
