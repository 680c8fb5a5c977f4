#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct AppSettings;
class IMessageBoxes;
class IProcessControl;
class IResolver;
class ISocketLibrary;

// Name resolution of the service host, with its own start and stop of the socket library.
// beginResolver and endResolver run on the user-interface thread around lookupHost, which
// blocks and therefore runs on a worker thread.
namespace modGetHostByName {

// The name part of a host setting such as "localhost:17480".
QString hostName(const QString &host);

// Dotted decimal text of an address given in network byte order.
QString addressText(const QByteArray &address);

// Text of the first address the resolver gives for name, in its own order.
std::optional<QString> firstAddress(IResolver &resolver, const QString &name);

// Text of the first address of settings.host; empty when the name gives no address.
QString lookupHost(IResolver &resolver, const AppSettings &settings);

// Each returns false when the socket library failed: its box has been shown and the process
// has been told to end, so the caller must stop at once.
bool beginResolver(ISocketLibrary &sockets, IMessageBoxes &boxes, IProcessControl &process);
bool endResolver(ISocketLibrary &sockets, IMessageBoxes &boxes, IProcessControl &process);

} // namespace modGetHostByName
