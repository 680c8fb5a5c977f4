#pragma once

// Starting and stopping the system's socket library. Some systems need it around every use
// of names and sockets; others (Linux) have nothing to start.
class ISocketLibrary
{
public:
    virtual ~ISocketLibrary() = default;
    // 0 when the library is ready for use; any other value is the system's error code.
    virtual int startup() = 0;
    // 0 when the library was released cleanly; any other value is the system's error code.
    virtual int cleanup() = 0;
};
