#include "netcheck/linux/DesktopProxyFinder.h"

#include <QNetworkProxy>
#include <QUrl>

ServiceProxy DesktopProxyFinder::proxyFor(const QString &serviceHost, quint16 servicePort)
{
    // Asked for the page's own address, so that no_proxy and an automatic configuration
    // judge the address the console loads.
    QUrl page;
    page.setScheme(QStringLiteral("http"));
    page.setHost(serviceHost);
    page.setPort(servicePort);
    page.setPath(QStringLiteral("/"));
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(page));

    // The first way the desktop gives is the one the page takes.
    for (const QNetworkProxy &proxy : proxies) {
        ServiceProxy found;
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            found.kind = ServiceProxy::Kind::Http;
            break;
        case QNetworkProxy::Socks5Proxy:
            found.kind = ServiceProxy::Kind::Socks5;
            break;
        case QNetworkProxy::NoProxy:
            return found;
        default:
            continue;
        }
        if (proxy.hostName().isEmpty() || proxy.port() == 0)
            continue;
        found.host = proxy.hostName();
        found.port = proxy.port();
        found.user = proxy.user();
        found.password = proxy.password();
        return found;
    }
    return ServiceProxy();
}
