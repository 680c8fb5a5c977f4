/*
 * Checks a renderer's memory through the injected reader and ends it through the injected ender
 * once it exceeds the limit. The last pid ended is remembered, so the same renderer is not ended
 * twice in a row. fromProcStatus turns a /proc status text into the byte count that such a reader
 * returns.
 */
#include "platform/RendererMemoryWatch.h"

#include <QList>

RendererMemoryWatch::RendererMemoryWatch(Reader read, Ender end, qint64 limitBytes)
    : m_read(std::move(read)), m_end(std::move(end)), m_limitBytes(limitBytes)
{}

bool RendererMemoryWatch::check(qint64 pid)
{
    if (pid <= 0 || pid == m_ended || !m_read || !m_end)
        return false;
    const std::optional<qint64> bytes = m_read(pid);
    // An unreadable size, a size at or under the limit, or a failed end leaves m_ended unchanged,
    // so the next check looks at the pid again.
    if (!bytes || *bytes <= m_limitBytes || !m_end(pid))
        return false;
    m_ended = pid;
    return true;
}

std::optional<qint64> RendererMemoryWatch::fromProcStatus(const QByteArray &status)
{
    qint64 kib = 0;
    bool anonymous = false;
    for (const QByteArray &line : status.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        if (key != "RssAnon" && key != "RssShmem" && key != "VmSwap")
            continue;
        // "RssAnon:\t   52344 kB"
        QByteArray value = line.mid(colon + 1).trimmed();
        // A unit other than kB makes the whole reading unknown rather than adding mixed units.
        if (!value.endsWith(" kB"))
            return std::nullopt;
        value.chop(3);
        bool ok = false;
        const qint64 n = value.trimmed().toLongLong(&ok);
        if (!ok || n < 0)
            return std::nullopt;
        kib += n;
        anonymous = anonymous || key == "RssAnon";
    }
    if (!anonymous)
        return std::nullopt;
    // For example, RssAnon 52344 kB plus VmSwap 100 kB gives 52444 * 1024 = 53702656 bytes.
    return kib * 1024;
}
