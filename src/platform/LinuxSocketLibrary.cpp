/*
 * Startup and cleanup both return zero at once, doing nothing.
 */
#include "platform/LinuxSocketLibrary.h"

int LinuxSocketLibrary::startup()
{
    return 0;
}

int LinuxSocketLibrary::cleanup()
{
    return 0;
}
