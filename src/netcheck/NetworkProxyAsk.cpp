/*
 * Checks whether a proxy will carry a connection to the service, within one time limit, and sorts
 * the outcome into a ProxyAnswer. ask turns the timeout into a single deadline and picks a helper
 * by proxy kind. askSocks lets Qt's socket do the SOCKS5 handshake and reads the result from the
 * socket's error. askHttp talks to the proxy directly, sends one HEAD request and judges only the
 * first line of the reply. Both helpers take the shared deadline, so connecting and reading
 * together never run past timeoutMs.
 */
#include "netcheck/NetworkProxyAsk.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Enough for any status line; a proxy that sends more without a line break is no HTTP proxy.
constexpr qsizetype statusLineBound = 1024;

// The time left on the shared deadline, never below 0: Qt's waitFor calls take -1 as "no limit",
// so a spent deadline must come out as 0.
int msLeft(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

ProxyAnswer askSocks(const ServiceProxy &proxy, const QString &serviceHost, quint16 servicePort,
                     const QDeadlineTimer &deadline)
{
    QTcpSocket socket;
    socket.setProxy(proxy.toNetworkProxy());
    socket.connectToHost(serviceHost, servicePort);
    // The socket connects through the proxy, so a connection here means the proxy reached the
    // service itself.
    if (socket.waitForConnected(msLeft(deadline)))
        return ProxyAnswer::Reached;
    // A proxy asking for a login gives LoginRequired; a proxy that is silent, unreachable or
    // absent gives NoAnswer; any other error, such as the proxy refusing the service's address,
    // gives Refused.
    switch (socket.error()) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return ProxyAnswer::LoginRequired;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
        return ProxyAnswer::NoAnswer;
    default:
        return ProxyAnswer::Refused;
    }
}

ProxyAnswer askHttp(const ServiceProxy &proxy, const QString &serviceHost, quint16 servicePort,
                    const QDeadlineTimer &deadline)
{
    QTcpSocket socket;
    // The application's proxy is the engine's; this socket goes to the proxy itself.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(proxy.host, proxy.port);
    if (!socket.waitForConnected(msLeft(deadline)))
        return ProxyAnswer::NoAnswer;

    QUrl page;
    page.setScheme(QStringLiteral("http"));
    page.setHost(serviceHost);
    page.setPort(servicePort);
    page.setPath(QStringLiteral("/"));
    const QByteArray authority = page.authority(QUrl::FullyEncoded).toLatin1();
    QByteArray request = "HEAD " + page.toEncoded() + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    // Credentials go only when a user or password is set; a proxy that wants them and gets none
    // answers 407.
    if (!proxy.user.isEmpty() || !proxy.password.isEmpty()) {
        request += "Proxy-Authorization: Basic " +
                   (proxy.user + QLatin1Char(':') + proxy.password).toUtf8().toBase64() + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    socket.write(request);
    // The sent bytes hold the credentials in Base64; the buffer is overwritten with zeros once
    // written.
    request.fill('\0');

    QByteArray answer;
    // Reads only until the first line break or 1024 bytes; each read is limited to what is left of
    // the bound, so answer never grows past it.
    while (!answer.contains('\n') && answer.size() < statusLineBound) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(msLeft(deadline)))
            break;
        answer += socket.read(statusLineBound - answer.size());
    }
    const qsizetype end = answer.indexOf('\n');
    // No full line: a socket still connected stayed silent, or sent 1024 bytes without a break,
    // until the deadline (NoAnswer); a closed one ended the talk (Refused).
    if (end < 0)
        return socket.state() == QAbstractSocket::ConnectedState ? ProxyAnswer::NoAnswer
                                                                 : ProxyAnswer::Refused;
    const auto status = ServiceRoute::statusOfLine(answer.left(end));
    return status ? ServiceRoute::answerForStatus(*status) : ProxyAnswer::Refused;
}

} // namespace

ProxyAnswer NetworkProxyAsk::ask(const ServiceProxy &proxy, const QString &serviceHost,
                                 quint16 servicePort, int timeoutMs)
{
    // A negative timeout becomes 0, which expires at once; a negative QDeadlineTimer would mean no
    // limit.
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    switch (proxy.kind) {
    case ServiceProxy::Kind::Http:
        return askHttp(proxy, serviceHost, servicePort, deadline);
    case ServiceProxy::Kind::Socks5:
        return askSocks(proxy, serviceHost, servicePort, deadline);
    // A direct route has no proxy to ask and comes out as Refused.
    case ServiceProxy::Kind::Direct:
        break;
    }
    return ProxyAnswer::Refused;
}
