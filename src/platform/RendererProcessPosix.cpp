#include "platform/RendererProcess.h"

#include <signal.h>
#include <unistd.h>

bool endRendererProcess(qint64 pid)
{
    // 0 means no renderer yet; our own id would mean the renderer runs in this process.
    if (pid <= 0 || pid == qint64(::getpid()))
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}
