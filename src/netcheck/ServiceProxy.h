#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

class QNetworkProxy;

// The way to the service that the desktop names: straight there, or through a proxy. The
// check and the console both go this way, so that the check answers for the page.
struct ServiceProxy
{
    enum class Kind { Direct, Http, Socks5 };

    Kind kind = Kind::Direct;
    QString host;
    quint16 port = 0;
    // Given by the desktop (user:password@ in a proxy address) or asked of the operator;
    // held in memory only.
    QString user;
    QString password;

    bool isDirect() const { return kind == Kind::Direct; }
    // The proxy itself, whatever login it carries.
    bool sameProxy(const ServiceProxy &other) const
    {
        return kind == other.kind && host == other.host && port == other.port;
    }
    // As Qt and the web engine take it; NoProxy for the direct way.
    QNetworkProxy toNetworkProxy() const;
};

// What a proxy said when asked for the service.
enum class ProxyAnswer {
    Reached,       // the service answered through it
    LoginRequired, // 407: the proxy wants a user and password
    Refused,       // the proxy would not, or could not, reach the service
    NoAnswer,      // nothing in time, or no proxy at that address
};

Q_DECLARE_METATYPE(ServiceProxy)
Q_DECLARE_METATYPE(ProxyAnswer)

namespace ServiceRoute {

// Loopback names and addresses never go through a proxy: the engine goes straight to them
// whatever the desktop says, and the check must go the same way.
bool isLoopback(const QString &hostName);

// What the status of a proxy's answer tells. A proxy makes 403 (its rules), 407 (login) and
// the 5xx of a service it could not reach itself; any other answer came from the service.
ProxyAnswer answerForStatus(int status);

// The status of an HTTP status line such as "HTTP/1.1 200 OK"; nothing when it is none.
std::optional<int> statusOfLine(const QByteArray &line);

} // namespace ServiceRoute

// Which proxy the desktop names for the service (environment, desktop settings, an automatic
// configuration). Blocks, so callers run it off the user-interface thread.
class IProxyFinder
{
public:
    virtual ~IProxyFinder() = default;
    virtual ServiceProxy proxyFor(const QString &serviceHost, quint16 servicePort) = 0;
};

// Asks a proxy for the service, with the proxy's login when it carries one, within
// timeoutMs. Blocks, so callers run it off the user-interface thread.
class IProxyAsk
{
public:
    virtual ~IProxyAsk() = default;
    virtual ProxyAnswer ask(const ServiceProxy &proxy, const QString &serviceHost,
                            quint16 servicePort, int timeoutMs) = 0;
};

// Asks the operator for the proxy's user and password, on the user-interface thread; nothing
// when they decline.
class IProxyLogin
{
public:
    struct Login
    {
        QString user;
        QString password;
    };
    virtual ~IProxyLogin() = default;
    virtual std::optional<Login> ask(const QString &proxyName) = 0;
};
