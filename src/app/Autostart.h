#pragma once

#include <QString>
#include <QStringList>

// Start at login: a freedesktop autostart entry of this user that starts the program from
// its program folder, where it finds its settings file and sounds.
namespace Autostart {

// $XDG_CONFIG_HOME/autostart/quorvane.desktop, or ~/.config/... when that is unset or not
// an absolute path.
QString entryPath();

// The entry's text for the program at programPath.
QByteArray entryText(const QString &programPath);

struct Outcome
{
    int exitCode;
    QString line; // one line for the terminal, what is now the case (or the usage)
};

// Carries out "--autostart on|off|status" (args: what follows --autostart).
Outcome run(const QStringList &args, const QString &programPath);

} // namespace Autostart
