#include "settings/SettingsLocation.h"

#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"
#include "settings/IniSnapshot.h"
#include "settings/SettingsLoad.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Creates the folder and whatever of its parents is missing, each private to the operator
// as the desktop's base-directory rules ask.
bool makePrivateFolder(const QString &folder)
{
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'));
    QString path;
    for (const QString &part : parts) {
        path += part + QLatin1Char('/');
        if (part.isEmpty())
            continue;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0700) == 0) {
            // The umask must not open it up or close it to its owner.
            if (::chmod(name.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool somethingAt(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

namespace SettingsLocation {

QString userConfigHome()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        return config;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString userFolder(const QString &configHome)
{
    return configHome + QStringLiteral("/quorvane");
}

Choice choose(const QString &programFolder, const QString &configHome)
{
    if (FileAccess::mayWrite(programFolder))
        return {programFolder, {}};

    const QString folder = userFolder(configHome);
    const QString path = modQuorvane::settingsPath(folder);
    if (somethingAt(path))
        return {folder, {}};

    const IniSnapshot original = IniSnapshot::read(modQuorvane::settingsPath(programFolder));
    if (original.problem() != IniSnapshot::Problem::None)
        return {programFolder, {}};
    if (!makePrivateFolder(folder) ||
        !AtomicFile::replace(path, original.content().fileBytes(), {}, 0600))
        return {programFolder, path};
    return {folder, {}};
}

} // namespace SettingsLocation
