#include "platform/SystemResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

QList<QByteArray> SystemResolver::resolveIPv4(const QString &name)
{
    QList<QByteArray> addresses;
    const QByteArray encoded = name.toLocal8Bit();
    if (encoded.isEmpty() || encoded.contains('\0'))
        return addresses;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(encoded.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto *inet = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        addresses.append(QByteArray(reinterpret_cast<const char *>(&inet->sin_addr.s_addr),
                                    sizeof inet->sin_addr.s_addr));
    }
    freeaddrinfo(found);
    return addresses;
}
