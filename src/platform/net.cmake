# Socket library, name resolution and echo: interfaces in core, one implementation per system.
target_sources(quorvane_core PRIVATE SocketLibrary.h Resolver.h Echo.h)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_sources(quorvane_gui PRIVATE
        LinuxSocketLibrary.h LinuxSocketLibrary.cpp
        SystemResolver.h SystemResolver.cpp
        LinuxEcho.h LinuxEcho.cpp)
else()
    message(FATAL_ERROR "The socket, resolver and echo adapters exist for Linux only so far")
endif()
