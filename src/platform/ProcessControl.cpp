#include "platform/ProcessControl.h"

#include <cstdio>
#include <cstdlib>

void ProcessControl::exitNow(int code)
{
    std::fflush(nullptr);
    // _Exit skips static destructors and every window's close handling on purpose.
    std::_Exit(code);
}
