#pragma once

#include "settings/IniSnapshot.h"

#include <QList>
#include <QPair>
#include <QString>

// Reads and writes the values of a private-profile INI file, going to the file on every call.
// Sections and keys match case-insensitively; text is held in GBK on disk (UTF-8 in a file
// that begins with a UTF-8 byte-order mark).
class cIniFile final
{
public:
    // Sets the path to the folder and the file joined by one backslash; touches no file.
    void CreateIni(const QString &strDrv, const QString &strDir);
    // Creates file, section and key as needed and keeps every other line as it was.
    // Returns whether the value reached the file. Refused, with the file left as it was:
    // a key or section that could not be read back, a line break anywhere, an existing file
    // that this user may not write (for root: whose owner may not write it), anything that
    // cannot be read whole (see IniSnapshot), and a result larger than a read would take. A
    // link is written through to its target, which is created if it does not exist yet.
    bool WriteFile(const QString &strSection, const QString &strKey, const QString &strValue);
    // Writes several keys of one section, in this order, in one replacement of the file:
    // either all of them reach the file or none does. Refused as the single write is.
    bool WriteFile(const QString &strSection, const QList<QPair<QString, QString>> &entries);
    // The stored value, at most 99 bytes of it; empty when file, section or key is missing,
    // and when the file cannot be read (see IniSnapshot).
    QString GetFile(const QString &strSection, const QString &strKey) const;
    // The file read once, for a caller that looks up several keys.
    IniSnapshot snapshot() const;

    QString iniFile() const { return m_iniFile; }
    void setIniFile(const QString &New_IniPath) { m_iniFile = New_IniPath; }

    // The one instance the whole program shares.
    static cIniFile &shared();

private:
    static QString joinPath(QString strDrv, QString strDir);

    QString m_iniFile;
};
