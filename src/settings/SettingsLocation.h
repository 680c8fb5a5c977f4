#pragma once

#include <QString>

// Which quorvane.ini the program reads and writes. An operator who may write the program
// folder (a build, an install into their own prefix) keeps the file there. Anybody else, as
// after a system install, gets a file of their own under their configuration folder: a copy
// of the program folder's file, made at the first start and used from then on. The sound
// folders stay in the program folder either way.
namespace SettingsLocation {

struct Choice
{
    // The folder whose quorvane.ini is read and written.
    QString folder;
    // The operator's own file when it was due but could not be made; the program folder's
    // file serves instead. Empty otherwise.
    QString failedCopy;
};

// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config.
QString userConfigHome();

// The operator's own settings folder under a configuration folder.
QString userFolder(const QString &configHome);

// "May write" is judged as the settings store judges it (see FileAccess::mayWrite). The copy
// is byte for byte, in a folder of mode 0700, as a file of mode 0600, and appears whole or
// not at all. Anything already at the operator's path is theirs and is never replaced. When
// the program folder's file cannot be read there is nothing to copy: that file is used, so
// that the settings load names it and says why.
Choice choose(const QString &programFolder, const QString &configHome);

} // namespace SettingsLocation
