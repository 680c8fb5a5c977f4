#pragma once

#include "netcheck/ServiceProxy.h"

// Asks a proxy for the service as the console page will: an HTTP proxy with a request for the
// service's address (the page is plain HTTP, so the proxy forwards it; CONNECT is often
// allowed to port 443 only), a SOCKS5 proxy with a connection to the service's port. A login
// goes as Basic credentials; other schemes are the engine's to answer.
class NetworkProxyAsk final : public IProxyAsk
{
public:
    ProxyAnswer ask(const ServiceProxy &proxy, const QString &serviceHost, quint16 servicePort,
                    int timeoutMs) override;
};
