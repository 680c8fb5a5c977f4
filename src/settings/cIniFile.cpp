#include "settings/cIniFile.h"

#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"
#include "settings/IniContent.h"

namespace {

// A line break in any of these would split the entry and plant lines of its own.
bool fitsOnOneLine(const QByteArray &bytes)
{
    return !bytes.contains('\n') && !bytes.contains('\r');
}

QByteArray trimmed(const QByteArray &bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.mid(begin, end - begin);
}

bool validSection(const QByteArray &section)
{
    return !trimmed(section).isEmpty() && fitsOnOneLine(section) && !section.contains(']');
}

// A key that a read would take for a comment, a section or part of the value is refused.
bool validEntry(const QByteArray &key, const QByteArray &value)
{
    const QByteArray name = trimmed(key);
    return !name.isEmpty() && !name.startsWith(';') && !name.startsWith('[') &&
           !key.contains('=') && fitsOnOneLine(key) && fitsOnOneLine(value);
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

IniSnapshot cIniFile::snapshot() const
{
    return IniSnapshot::read(m_iniFile);
}

QString cIniFile::GetFile(const QString &strSection, const QString &strKey) const
{
    return snapshot().value(strSection, strKey);
}

bool cIniFile::WriteFile(const QString &strSection, const QString &strKey, const QString &strValue)
{
    return WriteFile(strSection, {{strKey, strValue}});
}

bool cIniFile::WriteFile(const QString &strSection, const QList<QPair<QString, QString>> &entries)
{
    if (m_iniFile.isEmpty() || entries.isEmpty())
        return false;

    // What cannot be read whole cannot be written back with its other lines kept.
    const IniSnapshot file = snapshot();
    if (file.problem() != IniSnapshot::Problem::None &&
        file.problem() != IniSnapshot::Problem::Missing)
        return false;
    if (file.problem() == IniSnapshot::Problem::None && !FileAccess::mayWrite(m_iniFile))
        return false;

    IniContent content = file.content();
    if (!validSection(content.encode(strSection)))
        return false;
    for (const auto &[strKey, strValue] : entries) {
        if (!validEntry(content.encode(strKey), content.encode(strValue)))
            return false;
    }
    for (const auto &[strKey, strValue] : entries)
        content.setValue(strSection, strKey, strValue);
    // Never make the file too large for the next read.
    const QByteArray bytes = content.fileBytes();
    if (bytes.size() > IniSnapshot::maxFileBytes)
        return false;
    return AtomicFile::replace(m_iniFile, bytes);
}

cIniFile &cIniFile::shared()
{
    static cIniFile instance;
    return instance;
}
