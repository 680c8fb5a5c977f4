#pragma once

#include "netcheck/NetworkProxyAsk.h"
#include "netcheck/ProxyLoginDialog.h"
#include "netcheck/ReachabilityProbe.h"
#include "netcheck/linux/DesktopProxyFinder.h"
#include "platform/LinuxEcho.h"

// The check's ways besides the echo on this system, for the top of the program to hold.
class CheckRoutes final
{
public:
    ReachabilityProbe::Routes routes() { return {&m_connection, &m_finder, &m_proxyAsk, &m_login}; }

private:
    LinuxEcho m_connection{LinuxEcho::Method::TcpOnly};
    DesktopProxyFinder m_finder;
    NetworkProxyAsk m_proxyAsk;
    DialogProxyLogin m_login;
};
