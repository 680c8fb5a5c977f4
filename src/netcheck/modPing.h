#pragma once

#include <QString>
#include <QtGlobal>

class IEcho;
class IMessageBoxes;
class ISocketLibrary;

// One echo to the service host, with its own start and stop of the socket library.
// openSockets and closeSockets run on the user-interface thread around sendEcho, which
// blocks and therefore runs on a worker thread.
namespace modPing {

inline constexpr quint32 addressNone = 0xffffffffu;
inline constexpr int echoTimeoutMs = 500;

// The address in network byte order, as the system's inet_addr reads the text in the ANSI
// code page; addressNone when the text is no address (255.255.255.255 reads so too).
quint32 inetAddr(const QString &text);

// The port of a host setting such as "localhost:17480"; the web port 80 when it has none.
quint16 servicePort(const QString &host);

// True when the socket library started.
bool openSockets(ISocketLibrary &sockets);
// Stops the socket library; a failed stop is reported in a box and otherwise ignored.
void closeSockets(ISocketLibrary &sockets, IMessageBoxes &boxes);

// -1 when addressText is no address (nothing is sent), else the echo's status (0: answered).
qint32 sendEcho(IEcho &echo, const QString &addressText, const QString &payload,
                quint16 servicePort);

} // namespace modPing
