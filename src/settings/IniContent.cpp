/*
 * Parses INI bytes into line offsets and answers lookups and edits by scanning those lines in
 * place, so bytes outside an edited line stay as they were. The constructor strips and records a
 * UTF-8 byte-order mark, which picks UTF-8 or GBK for every later encode and decode. splitLines
 * builds m_lines as start, length and ending length over m_bytes, and locate walks them to find a
 * section's header, its last non-blank line and the key's line. Since those offsets and the found
 * value point into m_bytes, setValue edits the bytes and then reruns splitLines before any further
 * lookup.
 */
#include "settings/IniContent.h"

#include "settings/GbkCodec.h"

namespace {

const QByteArray kUtf8Mark("\xEF\xBB\xBF");

// Strips spaces, and tabs too when asked, from both ends without copying; an all-blank input
// yields an empty view.
QByteArrayView trimmedBy(QByteArrayView bytes, bool tabsToo)
{
    const auto blank = [tabsToo](char c) { return c == ' ' || (tabsToo && c == '\t'); };
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && blank(bytes[begin]))
        ++begin;
    while (end > begin && blank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

QByteArrayView trimmedName(QByteArrayView bytes)
{
    return trimmedBy(bytes, true);
}

// A value loses ordinary blanks only, so that a name with a tab or an ideographic blank at
// its end reads back as it was written.
QByteArrayView trimmedValue(QByteArrayView bytes)
{
    return trimmedBy(bytes, false);
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The section a header line opens, or false for any other line.
bool sectionName(QByteArrayView text, QByteArrayView *name)
{
    const QByteArrayView t = trimmedName(text);
    if (!t.startsWith('['))
        return false;
    // The name ends at the first ']' and the rest of the line is ignored: '[ Foo ] x' gives ' Foo
    // ', which sameName trims before comparing.
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    *name = t.sliced(1, close - 1);
    return true;
}

// Key and value of a key line; comments and lines without '=' are no key lines.
bool keyLine(QByteArrayView text, QByteArrayView *key, QByteArrayView *value)
{
    const QByteArrayView t = trimmedName(text);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('['))
        return false;
    // The '=' is searched in the untrimmed line, so the key is everything before it; a line such
    // as '=x' gives an empty key and counts as no key line.
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return false;
    *key = trimmedName(text.first(eq));
    // A tab at the end of the line belongs to the value.
    *value = trimmedValue(text.sliced(eq + 1));
    return !key->isEmpty();
}

qsizetype utf8PrefixLength(QByteArrayView bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes.size();
    qsizetype end = maxBytes;
    // Backs up over continuation bytes to the start of the character that straddles the limit:
    // with maxBytes 99 and a three-byte character at 98 to 100, bytes[99] is a continuation byte,
    // so the result is 98 and that character is dropped whole.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

IniContent::IniContent(const QByteArray &fileBytes)
{
    // The mark fixes the encoding for the object's life and is kept out of m_bytes, so no line
    // offset counts it.
    m_utf8 = fileBytes.startsWith(kUtf8Mark);
    m_bytes = m_utf8 ? fileBytes.mid(kUtf8Mark.size()) : fileBytes;
    splitLines();
}

QByteArray IniContent::fileBytes() const
{
    return m_utf8 ? kUtf8Mark + m_bytes : m_bytes;
}

QByteArray IniContent::encode(const QString &text) const
{
    return m_utf8 ? text.toUtf8() : GbkCodec::encode(text);
}

QString IniContent::decode(QByteArrayView bytes) const
{
    return m_utf8 ? QString::fromUtf8(bytes) : GbkCodec::decode(bytes.toByteArray());
}

void IniContent::splitLines()
{
    m_lines.clear();
    qsizetype start = 0;
    while (start < m_bytes.size()) {
        const qsizetype newline = m_bytes.indexOf('\n', start);
        Line line;
        line.start = start;
        if (newline < 0) {
            line.length = m_bytes.size() - start;
        } else {
            line.length = newline - start;
            line.endingLength = 1;
        }
        // A CR just before the LF joins the ending: 'a\r\nb' gives a line of length 1 with ending
        // 2, then 'b' with ending 0. A final newline adds no empty line after it.
        if (line.length > 0 && m_bytes[line.start + line.length - 1] == '\r') {
            --line.length;
            ++line.endingLength;
        }
        start = line.start + line.length + line.endingLength;
        m_lines.append(line);
    }
}

QByteArrayView IniContent::text(qsizetype line) const
{
    return QByteArrayView(m_bytes).sliced(m_lines[line].start, m_lines[line].length);
}

QString IniContent::lookupName(const QString &name) const
{
    // Round-trips through the file's encoding, so characters GBK cannot hold turn into '?' as they
    // would on disk, and trims as names in the file are trimmed.
    return decode(trimmedName(encode(name)));
}

bool IniContent::sameName(QByteArrayView inFile, const QString &name) const
{
    inFile = trimmedName(inFile);
    // Most names are plain ASCII on both sides; those need no conversion.
    if (isAscii(inFile) && isAscii(name))
        return name.compare(QLatin1String(inFile.data(), inFile.size()), Qt::CaseInsensitive) == 0;
    return decode(inFile).compare(name, Qt::CaseInsensitive) == 0;
}

IniContent::Location IniContent::locate(const QString &section, const QString &key) const
{
    Location where;
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QByteArrayView line = text(i);
        QByteArrayView name;
        if (sectionName(line, &name)) {
            // A second header after the matching one ends the search, so only the first section of
            // that name is looked at.
            if (inSection)
                break;
            inSection = sameName(name, section);
            if (inSection) {
                where.sectionHeader = i;
                where.lastContent = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Comments count as content, so a new key goes after the section's last comment but before
        // its trailing blank lines.
        if (!trimmedName(line).isEmpty())
            where.lastContent = i;
        QByteArrayView k, v;
        if (keyLine(line, &k, &v) && sameName(k, key)) {
            where.keyLine = i;
            where.value = v;
            return where;
        }
    }
    return where;
}

QString IniContent::value(const QString &section, const QString &key, qsizetype maxBytes) const
{
    // Both names go through lookupName, so a name with characters the file cannot hold matches
    // what setValue would have written for it.
    const Location where = locate(lookupName(section), lookupName(key));
    if (where.keyLine < 0)
        return {};
    // The cut falls on a character boundary in the file's own encoding before decoding, so
    // maxBytes limits stored bytes, not characters.
    const qsizetype length = m_utf8 ? utf8PrefixLength(where.value, maxBytes)
                                    : GbkCodec::prefixLength(where.value.toByteArray(), maxBytes);
    return decode(where.value.first(length));
}

QByteArray IniContent::lineEnding() const
{
    // One CRLF anywhere in the file makes every added line end with CRLF.
    return m_bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
}

void IniContent::setValue(const QString &section, const QString &key, const QString &value)
{
    const Location where = locate(lookupName(section), lookupName(key));
    // The caller's spelling of the key is written, so replacing an existing line also replaces the
    // file's spelling of that name.
    const QByteArray entry = encode(key) + '=' + encode(value);
    const QByteArray eol = lineEnding();
    if (where.keyLine >= 0) {
        const Line &line = m_lines[where.keyLine];
        // Only the line's text is replaced; its ending stays as it was.
        m_bytes.replace(line.start, line.length, entry);
    } else if (where.sectionHeader >= 0) {
        const Line &last = m_lines[where.lastContent];
        const qsizetype end = last.start + last.length + last.endingLength;
        // When the section's last line is also the file's last and has no ending, an ending goes
        // first so the entry starts on a line of its own.
        m_bytes.insert(end, last.endingLength == 0 ? eol + entry + eol : entry + eol);
    } else {
        if (!m_lines.isEmpty() && m_lines.last().endingLength == 0)
            m_bytes += eol;
        m_bytes += '[' + encode(section) + ']' + eol + entry + eol;
    }
    // Every offset in m_lines is stale after the edit; later lookups depend on this rescan.
    splitLines();
}
