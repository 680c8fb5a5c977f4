#pragma once

#include "settings/IniContent.h"

#include <QString>

// An INI file read once, whole: any number of lookups answer from this copy. Only a regular
// file up to maxFileBytes is read; a pipe, a device, a folder or a larger file is not read
// at all and reads as empty, and problem() says why. Reading never blocks and never takes
// more than maxFileBytes of memory, whatever the path leads to.
class IniSnapshot final
{
public:
    enum class Problem { None, Missing, Unreadable, NotRegularFile, TooLarge };

    // Far above any real settings file.
    static constexpr qint64 maxFileBytes = 1024 * 1024;
    // A read hands back at most this many bytes, as the 100-byte buffer of the desktop did.
    static constexpr qsizetype maxValueBytes = 99;

    static IniSnapshot read(const QString &path);

    // At most maxValueBytes of the value; empty when file, section or key is missing.
    QString value(const QString &section, const QString &key) const;

    Problem problem() const { return m_problem; }
    // Why the file reads as empty, in words for the operator; empty when it was read.
    QString problemText() const { return m_problemText; }
    const IniContent &content() const { return m_content; }

private:
    IniSnapshot(Problem problem, const QString &text, const QByteArray &bytes = {});

    Problem m_problem;
    QString m_problemText;
    IniContent m_content;
};
