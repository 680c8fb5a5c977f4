#pragma once

#include "netcheck/ServiceProxy.h"

// The proxy the desktop names for the service, asked through Qt's system proxy support. On
// Debian Qt asks libproxy, which reads http_proxy/https_proxy/no_proxy, GNOME's
// org.gnome.system.proxy (in a GNOME session, with libproxy1-plugin-gsettings), KDE's proxy
// settings (in a KDE session, with libproxy1-plugin-kconfig) and proxy auto-configuration
// files (with libproxy1-plugin-webkit), in the order libproxy gives them.
class DesktopProxyFinder final : public IProxyFinder
{
public:
    ServiceProxy proxyFor(const QString &serviceHost, quint16 servicePort) override;
};
