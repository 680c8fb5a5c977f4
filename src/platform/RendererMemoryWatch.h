#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

// Keeps a broken page from taking the machine: a page's renderer that holds more than the
// limit is ended, as a hung one is, and the console loads the page again under its reload
// budget. A page of 300 MB took its renderer past 3.7 GB; the console page's renderer works
// in 100 to 150 MB (resident, libraries included) over hours with a full conversation.
class RendererMemoryWatch final
{
public:
    // The renderer's own memory, in bytes: what it alone holds in memory or swap.
    using Reader = std::function<std::optional<qint64>(qint64 pid)>;
    // Ends the process; true when it was told to end.
    using Ender = std::function<bool(qint64 pid)>;

    // Some seven times the largest working size measured, so that a long conversation or a
    // picture never counts, while a runaway page is stopped at a quarter of a 4 GB machine.
    static constexpr qint64 defaultLimitBytes = qint64(1) << 30;
    // How often the renderer is looked at: a page filling memory as fast as it can adds some
    // hundreds of MB a second.
    static constexpr int intervalMs = 1000;

    RendererMemoryWatch(Reader read, Ender end, qint64 limitBytes = defaultLimitBytes);

    // One look at the renderer pid (0: none). True when it was over the limit and has just
    // been told to end; a renderer once told is not looked at again.
    bool check(qint64 pid);

    qint64 limitBytes() const { return m_limitBytes; }
    void setLimitBytes(qint64 limitBytes) { m_limitBytes = limitBytes; }

    // The memory of /proc/PID/status: anonymous and shared-memory pages resident, and what
    // is in swap (RssAnon + RssShmem + VmSwap), in bytes; nothing without RssAnon.
    static std::optional<qint64> fromProcStatus(const QByteArray &status);

private:
    Reader m_read;
    Ender m_end;
    qint64 m_limitBytes;
    qint64 m_ended = 0;
};
