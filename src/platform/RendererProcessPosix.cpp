#include "platform/RendererProcess.h"

#include "platform/RendererMemoryWatch.h"

#include <QFile>

#include <signal.h>
#include <unistd.h>

bool endRendererProcess(qint64 pid)
{
    // 0 means no renderer yet; our own id would mean the renderer runs in this process.
    if (pid <= 0 || pid == qint64(::getpid()))
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

std::optional<qint64> rendererMemoryBytes(qint64 pid)
{
    if (pid <= 0 || pid == qint64(::getpid()))
        return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    return RendererMemoryWatch::fromProcStatus(status.readAll());
}
