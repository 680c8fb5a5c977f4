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
    // Why the operator's own folder or file was not used (another user owns it or may write
    // it), as the start tells it; the program folder's file serves instead. Empty otherwise.
    QString refused;
};

// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config.
QString userConfigHome();

// The operator's own settings folder under a configuration folder.
QString userFolder(const QString &configHome);

// A folder or file that another user owns, or that group or others may write, could hold
// that user's choice of system ID: the configuration folder, the operator's folder and their
// file are each refused then (as ssh refuses its files), whoever made them. Root may own them.
//
// "May write" is judged as the settings store judges it (see FileAccess::mayWrite). The copy
// is byte for byte, in a folder of mode 0700, as a file of mode 0600, and appears whole or
// not at all. Anything already at the operator's path is theirs and is never replaced. When
// the program folder's file cannot be read there is nothing to copy: that file is used, so
// that the settings load names it and says why.
Choice choose(const QString &programFolder, const QString &configHome);

// The start's text for a refused path.
QString refusedText(const QString &path, bool otherOwner, const QString &programFile);

} // namespace SettingsLocation
