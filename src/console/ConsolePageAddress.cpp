#include "console/ConsolePageAddress.h"

QUrl consolePageAddress(const QString &host, qint16 systemID, const QString &username)
{
    const QByteArray address = QByteArrayLiteral("http://") + host.toUtf8() +
                               QByteArrayLiteral("/soft/?line=") + QByteArray::number(systemID) +
                               QByteArrayLiteral("&username=") + QUrl::toPercentEncoding(username);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}
