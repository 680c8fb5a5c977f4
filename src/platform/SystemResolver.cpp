#include "platform/SystemResolver.h"

#include <vector>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Far beyond any real answer; a name service that wants more is not believed.
constexpr size_t maxBufferSize = 1024 * 1024;

} // namespace

// gethostbyname_r hands the addresses over in the name service's own order; getaddrinfo
// would sort them by the local address selection rules, and the check looks at the first.
QList<QByteArray> SystemResolver::resolveIPv4(const QString &name)
{
    QList<QByteArray> addresses;
    const QByteArray encoded = name.toLocal8Bit();
    if (encoded.isEmpty() || encoded.contains('\0'))
        return addresses;

    std::vector<char> buffer(8192);
    hostent entry{};
    hostent *found = nullptr;
    int error = 0;
    for (;;) {
        const int rc = ::gethostbyname_r(encoded.constData(), &entry, buffer.data(), buffer.size(),
                                         &found, &error);
        if (rc == ERANGE && buffer.size() < maxBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0)
            found = nullptr;
        break;
    }
    if (!found || found->h_addrtype != AF_INET || found->h_length != int(sizeof(in_addr)) ||
        !found->h_addr_list)
        return addresses;
    for (char **address = found->h_addr_list; *address; ++address)
        addresses.append(QByteArray(*address, found->h_length));
    return addresses;
}
