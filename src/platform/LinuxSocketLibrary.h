#pragma once

#include "platform/SocketLibrary.h"

// Linux sockets are always ready: nothing to start, nothing to stop.
class LinuxSocketLibrary final : public ISocketLibrary
{
public:
    int startup() override;
    int cleanup() override;
};
