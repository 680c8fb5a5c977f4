#pragma once

#include "platform/Echo.h"

#include <atomic>

// An ICMP echo through an unprivileged datagram socket where the system allows it, else a
// raw socket where the process may open one. With neither, a connection attempt to the
// service's port stands in: an ordinary user often may not send echoes at all, and a host
// that answers a connection, even with a refusal, is reachable.
class LinuxEcho final : public IEcho
{
public:
    enum class Method { IcmpOrTcp, TcpOnly };
    enum class Route { None, IcmpDatagram, IcmpRaw, Tcp };

    explicit LinuxEcho(Method method = Method::IcmpOrTcp) : m_method(method) {}
    qint32 send(const EchoRequest &request) override;
    // How the last send went out.
    Route lastRoute() const { return m_lastRoute; }

private:
    const Method m_method;
    std::atomic<Route> m_lastRoute{Route::None};
};
