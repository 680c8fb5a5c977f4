#include "settings/GbkCodec.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

constexpr unsigned char kLeadMin = 0x81;
constexpr unsigned char kLeadMax = 0xFE;

class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns the bytes consumed and appends the output.
    size_t convert(const char *in, size_t inLen, QByteArray &out, bool *stoppedOnBadInput)
    {
        char *inPtr = const_cast<char *>(in);
        size_t inLeft = inLen;
        std::vector<char> buffer(inLen * 4 + 16);
        char *outPtr = buffer.data();
        size_t outLeft = buffer.size();
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        const size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
        *stoppedOnBadInput = rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL);
        out.append(buffer.data(), static_cast<qsizetype>(buffer.size() - outLeft));
        return inLen - inLeft;
    }

private:
    iconv_t m_cd;
};

} // namespace

namespace GbkCodec {

QByteArray encode(const QString &text)
{
    Converter conv("GBK", "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    if (!conv.valid())
        return utf8;
    QByteArray out;
    qsizetype pos = 0;
    while (pos < utf8.size()) {
        bool bad = false;
        pos += static_cast<qsizetype>(conv.convert(
            utf8.constData() + pos, static_cast<size_t>(utf8.size() - pos), out, &bad));
        if (!bad)
            break;
        // Skip the one UTF-8 character that GBK cannot hold.
        out.append('?');
        do {
            ++pos;
        } while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80);
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    Converter conv("UTF-8", "GBK");
    if (!conv.valid())
        return QString::fromLatin1(bytes);
    QByteArray utf8;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        bool bad = false;
        pos += static_cast<qsizetype>(conv.convert(
            bytes.constData() + pos, static_cast<size_t>(bytes.size() - pos), utf8, &bad));
        if (!bad)
            break;
        utf8.append("\xEF\xBF\xBD");
        ++pos;
    }
    return QString::fromUtf8(utf8);
}

qsizetype prefixLength(const QByteArray &bytes, qsizetype maxBytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        const qsizetype width =
            (byte >= kLeadMin && byte <= kLeadMax && pos + 1 < bytes.size()) ? 2 : 1;
        if (pos + width > maxBytes)
            break;
        pos += width;
    }
    return pos;
}

} // namespace GbkCodec
