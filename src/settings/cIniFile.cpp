#include "settings/cIniFile.h"

#include "settings/AtomicFile.h"
#include "settings/GbkCodec.h"

#include <QFile>
#include <QList>

namespace {

// A read hands back at most this many bytes, as the 100-byte buffer of the desktop did.
constexpr qsizetype kMaxValueBytes = 99;

struct Line
{
    QByteArray text; // without its line ending
    QByteArray ending;
};

QList<Line> splitLines(const QByteArray &content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        Line line;
        if (end < 0) {
            line.text = content.mid(start);
            start = content.size();
        } else {
            line.text = content.mid(start, end - start);
            line.ending = "\n";
            start = end + 1;
        }
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.ending.prepend('\r');
        }
        lines.append(line);
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(const QByteArray &bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.mid(begin, end - begin);
}

// name is already decoded and trimmed: only the file's side is converted per line.
bool sameName(const QByteArray &inFile, const QString &name)
{
    return GbkCodec::decode(trimmed(inFile)).compare(name, Qt::CaseInsensitive) == 0;
}

QString lookupName(const QByteArray &encoded)
{
    return GbkCodec::decode(trimmed(encoded));
}

// The section a header line opens, or false for any other line.
bool sectionName(const QByteArray &text, QByteArray *name)
{
    const QByteArray t = trimmed(text);
    if (!t.startsWith('['))
        return false;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1);
    return true;
}

// Key and raw value of a key line; comments and lines without '=' are no key lines.
bool keyLine(const QByteArray &text, QByteArray *key, QByteArray *value)
{
    const QByteArray t = trimmed(text);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('['))
        return false;
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0)
        return false;
    *key = t.left(eq);
    *value = trimmed(t.mid(eq + 1));
    return true;
}

struct Location
{
    qsizetype sectionHeader = -1; // line of the section's header
    qsizetype lastContent = -1;   // last non-blank line of the section
    qsizetype keyLine = -1;       // line holding the key
    QByteArray value;
};

Location locate(const QList<Line> &lines, const QString &section, const QString &key)
{
    Location where;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name;
        if (sectionName(lines[i].text, &name)) {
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
        if (!trimmed(lines[i].text).isEmpty())
            where.lastContent = i;
        QByteArray k, v;
        if (keyLine(lines[i].text, &k, &v) && sameName(k, key)) {
            where.keyLine = i;
            where.value = v;
            return where;
        }
    }
    return where;
}

bool readFile(const QString &path, QByteArray *content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *content = file.readAll();
    return true;
}

// A line break in any of these would split the entry and plant lines of its own.
bool fitsOnOneLine(const QByteArray &bytes)
{
    return !bytes.contains('\n') && !bytes.contains('\r');
}

} // namespace

void cIniFile::CreateIni(const QString &strDrv, const QString &strDir)
{
    m_iniFile = joinPath(strDrv, strDir);
}

QString cIniFile::joinPath(QString strDrv, QString strDir)
{
    while (strDrv.endsWith(QLatin1Char('\\')))
        strDrv.chop(1);
    while (strDir.startsWith(QLatin1Char('\\')))
        strDir.remove(0, 1);
    return strDrv + QLatin1Char('\\') + strDir;
}

QString cIniFile::GetFile(const QString &strSection, const QString &strKey) const
{
    QByteArray content;
    if (!readFile(m_iniFile, &content))
        return {};
    const Location where = locate(splitLines(content), lookupName(GbkCodec::encode(strSection)),
                                  lookupName(GbkCodec::encode(strKey)));
    if (where.keyLine < 0)
        return {};
    return GbkCodec::decode(where.value.left(GbkCodec::prefixLength(where.value, kMaxValueBytes)));
}

bool cIniFile::WriteFile(const QString &strSection, const QString &strKey, const QString &strValue)
{
    return WriteFile(strSection, {{strKey, strValue}});
}

bool cIniFile::WriteFile(const QString &strSection, const QList<QPair<QString, QString>> &entries)
{
    const QByteArray section = GbkCodec::encode(strSection);
    if (m_iniFile.isEmpty() || entries.isEmpty() || trimmed(section).isEmpty() ||
        !fitsOnOneLine(section) || section.contains(']'))
        return false;
    QList<QPair<QByteArray, QByteArray>> encoded;
    for (const auto &[strKey, strValue] : entries) {
        const QByteArray key = GbkCodec::encode(strKey);
        const QByteArray value = GbkCodec::encode(strValue);
        if (trimmed(key).isEmpty() || !fitsOnOneLine(key + value) || key.contains('='))
            return false;
        encoded.append({key, value});
    }

    QByteArray content;
    if (QFile::exists(m_iniFile) && !readFile(m_iniFile, &content))
        return false;

    QList<Line> lines = splitLines(content);
    // New lines follow the file's own line endings.
    const QByteArray eol = content.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    for (const auto &[key, value] : std::as_const(encoded)) {
        const Location where = locate(lines, lookupName(section), lookupName(key));
        const QByteArray entry = key + '=' + value;
        if (where.keyLine >= 0) {
            lines[where.keyLine].text = entry;
        } else if (where.sectionHeader >= 0) {
            Line &previous = lines[where.lastContent];
            if (previous.ending.isEmpty())
                previous.ending = eol;
            lines.insert(where.lastContent + 1, Line{entry, eol});
        } else {
            if (!lines.isEmpty() && lines.last().ending.isEmpty())
                lines.last().ending = eol;
            lines.append(Line{'[' + section + ']', eol});
            lines.append(Line{entry, eol});
        }
    }

    QByteArray out;
    out.reserve(content.size() + 256);
    for (const Line &line : std::as_const(lines))
        out += line.text + line.ending;
    return AtomicFile::replace(m_iniFile, out);
}

cIniFile &cIniFile::shared()
{
    static cIniFile instance;
    return instance;
}
