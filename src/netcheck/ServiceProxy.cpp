/*
 * Converts a ServiceProxy into the proxy form Qt takes, and holds the ServiceRoute helpers: a
 * loopback test on a host name, a parser that reads the status number from an HTTP status line,
 * and a mapping from a proxy's status to a ProxyAnswer.
 */
#include "netcheck/ServiceProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>

#include <cctype>

// Direct falls through to NoProxy, and the user and password go along only with Http and Socks5.
QNetworkProxy ServiceProxy::toNetworkProxy() const
{
    switch (kind) {
    case Kind::Http:
        return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
    case Kind::Socks5:
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, host, port, user, password);
    case Kind::Direct:
        break;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

namespace ServiceRoute {

bool isLoopback(const QString &hostName)
{
    const QString name = hostName.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

ProxyAnswer answerForStatus(int status)
{
    if (status == 407)
        return ProxyAnswer::LoginRequired;
    if (status == 403 || status >= 500 || status < 100)
        return ProxyAnswer::Refused;
    // For example, 302 or 404 lands here: the service answered, even with an error.
    return ProxyAnswer::Reached;
}

std::optional<int> statusOfLine(const QByteArray &line)
{
    // "HTTP/1.x NNN" and whatever reason follows.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ')
        return std::nullopt;
    // In "HTTP/1.1 200 OK", index 8 holds the space and indexes 9 to 11 hold "200"; index 12 must
    // then end the code, so "HTTP/1.1 2000" is turned down.
    const QByteArray digits = line.mid(9, 3);
    if (line.size() > 12 && line.at(12) != ' ' && line.at(12) != '\r' && line.at(12) != '\n')
        return std::nullopt;
    bool ok = false;
    const int status = digits.toInt(&ok);
    // The first character must be a digit, so a code such as "+20" is turned down.
    if (!ok || digits.size() != 3 || !std::isdigit(uchar(digits.at(0))))
        return std::nullopt;
    return status;
}

} // namespace ServiceRoute
