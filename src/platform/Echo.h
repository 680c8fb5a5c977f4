#pragma once

#include <QByteArray>
#include <QtGlobal>

// The status values share their meaning with the system echo services that report them.
namespace EchoStatus {
inline constexpr qint32 Success = 0;
inline constexpr qint32 DestinationNetUnreachable = 11002;
inline constexpr qint32 DestinationHostUnreachable = 11003;
inline constexpr qint32 TimedOut = 11010;
inline constexpr qint32 GeneralFailure = 11050;
} // namespace EchoStatus

struct EchoRequest
{
    quint32 address = 0; // IPv4, network byte order
    QByteArray payload;
    int timeoutMs = 500;
    // Where a connection attempt goes when the system lets this process send no echo.
    quint16 servicePort = 80;
};

// One echo to one host. Blocks up to the request's time limit, so callers run it off the
// user-interface thread; one call at a time.
class IEcho
{
public:
    virtual ~IEcho() = default;
    // EchoStatus::Success only when the host answered within the limit. An implementation
    // that cannot find out must not claim success.
    virtual qint32 send(const EchoRequest &request) = 0;
};
