#pragma once

#include "platform/Resolver.h"

// The system resolver (hosts file, DNS, whatever the system is set up to ask), answering in
// the order the name service gives.
class SystemResolver final : public IResolver
{
public:
    QList<QByteArray> resolveIPv4(const QString &name) override;
};
