#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Reads and writes one value at a time of a private-profile INI file, going to the file on
// every call. Sections and keys match case-insensitively; text is held in GBK on disk.
class cIniFile final
{
public:
    // Sets the path to the folder and the file joined by one backslash; touches no file.
    void CreateIni(const QString &strDrv, const QString &strDir);
    // Creates file, section and key as needed and keeps every other line as it was.
    // Returns whether the value reached the file.
    bool WriteFile(const QString &strSection, const QString &strKey, const QString &strValue);
    // Writes several keys of one section, in this order, in one replacement of the file:
    // either all of them reach the file or none does.
    bool WriteFile(const QString &strSection, const QList<QPair<QString, QString>> &entries);
    // The stored value, at most 99 bytes of it; empty when file, section or key is missing.
    QString GetFile(const QString &strSection, const QString &strKey) const;

    QString iniFile() const { return m_iniFile; }
    void setIniFile(const QString &New_IniPath) { m_iniFile = New_IniPath; }

    // The one instance the whole program shares.
    static cIniFile &shared();

private:
    static QString joinPath(QString strDrv, QString strDir);

    QString m_iniFile;
};
