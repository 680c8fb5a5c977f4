#include "console/ConsolePageAddress.h"

QUrl consolePageAddress(const QString &host, qint16 systemID, const QString &username)
{
    // Assembled as already-encoded bytes and parsed strictly, so the percent-encoding of the name
    // is taken as given; host is inserted as it stands.
    const QByteArray address = QByteArrayLiteral("http://") + host.toUtf8() +
                               QByteArrayLiteral("/soft/?line=") + QByteArray::number(systemID) +
                               QByteArrayLiteral("&username=") + QUrl::toPercentEncoding(username);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

bool isServiceAddress(const QUrl &address, const QString &host)
{
    const QUrl service(QStringLiteral("http://") + host, QUrl::StrictMode);
    // A host that does not parse, or yields no host part, matches nothing.
    if (!service.isValid() || service.host().isEmpty() || !address.isValid())
        return false;
    const QString scheme = address.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return address.userInfo().isEmpty() &&
           address.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
           address.port(defaultPort) == service.port(defaultPort);
}

bool isServiceOrigin(const QString &origin, const QString &host)
{
    const QUrl page(origin, QUrl::StrictMode);
    // An origin is scheme, host and port only; anything more is not one.
    if (!(page.path().isEmpty() || page.path() == QLatin1String("/")) || page.hasQuery() ||
        page.hasFragment())
        return false;
    return isServiceAddress(page, host);
}
