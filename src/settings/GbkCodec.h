#pragma once

#include <QByteArray>
#include <QString>

// The settings file holds text in the Simplified Chinese ANSI code page (GBK). Qt 6 has no
// converter for it, so this goes through iconv.
namespace GbkCodec {
// A character GBK cannot hold becomes '?', as the ANSI conversion of the desktop does.
QByteArray encode(const QString &text);
// A byte that starts no GBK character becomes U+FFFD; the rest still decodes.
QString decode(const QByteArray &bytes);
// Length of the longest prefix of at most maxBytes that does not split a two-byte character.
qsizetype prefixLength(const QByteArray &bytes, qsizetype maxBytes);
} // namespace GbkCodec
