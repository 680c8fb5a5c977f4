#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A program folder of a test's own: the built binary, its sound folders and a settings file
// with the account the test chooses, so that the test never finds or changes the build's own
// settings (which hold the shipped account and would make every start a first one).
class ProgramCopy
{
public:
    explicit ProgramCopy(const QByteArray &systemId = "1001", const QByteArray &username = "kefu")
    {
        const QDir built(QStringLiteral(QUORVANE_PROGRAM_DIR));
        m_ok = m_dir.isValid() &&
               QFile::copy(built.filePath(QStringLiteral("quorvane")), binary()) &&
               QFile::link(built.filePath(QStringLiteral("ring")),
                           m_dir.filePath(QStringLiteral("ring"))) &&
               QFile::link(built.filePath(QStringLiteral("mp3")),
                           m_dir.filePath(QStringLiteral("mp3")));
        QFile ini(settingsFile());
        m_ok =
            m_ok && ini.open(QIODevice::WriteOnly) &&
            ini.write("[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=0\r\nsystemID=" + systemId +
                      "\r\nusername=" + username +
                      "\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=3\r\n") > 0;
    }

    bool isValid() const { return m_ok; }
    QString folder() const { return m_dir.path(); }
    QString binary() const { return m_dir.filePath(QStringLiteral("quorvane")); }
    QString settingsFile() const { return m_dir.filePath(QStringLiteral("quorvane.ini")); }
    QByteArray settings() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
