#include "settings/GbkCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char kLeadMin = 0x81;
constexpr unsigned char kLeadMax = 0xFE;

// One conversion descriptor per direction and thread, opened on first use.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in in one pass over it. Where a sequence cannot be converted,
    // replacement goes to the output and skip(rest, restSize) bytes of the input are left out.
    template <typename Skip>
    QByteArray convert(const QByteArray &in, const QByteArray &replacement, qsizetype outPerIn,
                       Skip skip)
    {
        QByteArray out;
        out.resize(in.size() * outPerIn + 16);
        char *inPtr = const_cast<char *>(in.constData());
        size_t inLeft = size_t(in.size());
        char *outPtr = out.data();
        size_t outLeft = size_t(out.size());
        const auto grow = [&](qsizetype atLeast) {
            const qsizetype used = outPtr - out.data();
            out.resize(qMax(out.size() * 2, used + atLeast));
            outPtr = out.data() + used;
            outLeft = size_t(out.size() - used);
        };
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1))
                break;
            if (errno == E2BIG) {
                grow(16);
                continue;
            }
            if (errno != EILSEQ && errno != EINVAL)
                break;
            if (outLeft < size_t(replacement.size()))
                grow(replacement.size());
            memcpy(outPtr, replacement.constData(), size_t(replacement.size()));
            outPtr += replacement.size();
            outLeft -= size_t(replacement.size());
            const size_t skipped = qMin(inLeft, skip(inPtr, inLeft));
            inPtr += skipped;
            inLeft -= skipped;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(outPtr - out.data());
        return out;
    }

private:
    iconv_t m_cd;
};

Converter &toGbk()
{
    thread_local Converter converter("GBK", "UTF-8");
    return converter;
}

Converter &fromGbk()
{
    thread_local Converter converter("UTF-8", "GBK");
    return converter;
}

} // namespace

namespace GbkCodec {

QByteArray encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    Converter &conv = toGbk();
    if (!conv.valid())
        return utf8;
    const auto isContinuation = [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    };
    // The one UTF-8 character that GBK cannot hold is left out as a whole.
    const auto skipCharacter = [&isContinuation](const char *rest, size_t size) {
        size_t n = 1;
        while (n < size && isContinuation(rest[n]))
            ++n;
        return n;
    };
    // glibc converts UTF-8 to GBK in two steps and, at a character the second step refuses,
    // goes over the rest of its input again; pieces of bounded size keep that linear.
    constexpr qsizetype piece = 256;
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype pos = 0; pos < utf8.size();) {
        qsizetype end = qMin(utf8.size(), pos + piece);
        while (end < utf8.size() && isContinuation(utf8[end]))
            ++end;
        out += conv.convert(QByteArray::fromRawData(utf8.constData() + pos, end - pos), "?", 1,
                            skipCharacter);
        pos = end;
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    Converter &conv = fromGbk();
    if (!conv.valid())
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(
        conv.convert(bytes, "\xEF\xBF\xBD", 3, [](const char *, size_t) { return size_t(1); }));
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
