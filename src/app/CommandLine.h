#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for before any window: the usage, the version, the autostart
// entry, or a refusal. Options Qt itself takes (-platform, -session and the like) are left
// to Qt, so that a session manager can still restart the program.
namespace CommandLine {

struct Answer
{
    int exitCode;
    QString text; // one or more lines, without the last line break
    bool toStandardError;
};

// args: the arguments after the program's name. Nothing when the program is to start.
std::optional<Answer> answer(const QStringList &args, const QString &programPath);

QString usage();
QString versionLine();

} // namespace CommandLine
