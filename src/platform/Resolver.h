#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Host name resolution. Blocks for as long as the system resolver takes, so callers run it
// off the user-interface thread; one call at a time.
class IResolver
{
public:
    virtual ~IResolver() = default;
    // The IPv4 addresses of name, four bytes each in network order, in the resolver's own
    // order; empty when the name gives no address.
    virtual QList<QByteArray> resolveIPv4(const QString &name) = 0;
};
