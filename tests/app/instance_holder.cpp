// Takes the instance lock at the given path, says whether it got it, then holds it
// until standard input closes.
#include "platform/InstanceGuard.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    InstanceLock lock(QString::fromLocal8Bit(argv[1]));
    const bool another = lock.anotherInstanceRunning();
    std::printf("%s\n", another ? "second" : "first");
    std::fflush(stdout);
    if (another)
        return 0;
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
