/*
 * Decides which folder's settings file the program uses and, on first use, copies the program
 * folder's file into a per-user folder. choose takes the program folder when it may be written;
 * otherwise it checks owner and write bits on the configuration home, the user folder and the user
 * file, in that order, and the first that fails sends the program back to its own folder with
 * refusedText. An existing user file is used as it is; otherwise the program file is read whole
 * and written through AtomicFile into a folder made by makePrivateFolder.
 */
#include "settings/SettingsLocation.h"

#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"
#include "settings/IniSnapshot.h"
#include "settings/SettingsLoad.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the folder and whatever of its parents is missing, each private to the operator
// as the desktop's base-directory rules ask.
bool makePrivateFolder(const QString &folder)
{
    // A leading '/' gives an empty first part that is skipped but kept in path, so each prefix
    // stays absolute: '/home/u/x' tries '/home/', '/home/u/' and then '/home/u/x/'.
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
            // A folder that already exists keeps its own mode.
            return false;
        }
    }
    return true;
}

enum class Trust { Absent, Trusted, OtherOwner, OthersMayWrite };

// Links are followed: what counts is what is read and written.
Trust trustOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? Trust::Absent : Trust::Trusted;
    // Root as owner is accepted alongside the effective user.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Trust::OtherOwner;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Trust::OthersMayWrite;
    return Trust::Trusted;
}

bool somethingAt(const QString &path)
{
    struct stat st = {};
    // lstat, so a dangling link still counts as something present and is never replaced.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

namespace SettingsLocation {

QString userConfigHome()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored.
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
        return {programFolder, {}, {}};

    const QString folder = userFolder(configHome);
    const QString path = modQuorvane::settingsPath(folder);
    // The folders above the configuration folder are the home's; ssh trusts its home as well.
    const QString programFile = modQuorvane::settingsPath(programFolder);
    // The first of these three paths that fails ends the choice; the ones after it are not
    // checked.
    for (const QString &part : {QDir::cleanPath(configHome), folder, path}) {
        const Trust trust = trustOf(part);
        if (trust == Trust::OtherOwner || trust == Trust::OthersMayWrite)
            return {programFolder, {}, refusedText(part, trust == Trust::OtherOwner, programFile)};
    }
    if (somethingAt(path))
        return {folder, {}, {}};

    const IniSnapshot original = IniSnapshot::read(modQuorvane::settingsPath(programFolder));
    // Falling back here lets the load read the program file itself and report its problem.
    if (original.problem() != IniSnapshot::Problem::None)
        return {programFolder, {}, {}};
    if (!makePrivateFolder(folder) ||
        !AtomicFile::replace(path, original.content().fileBytes(), {}, 0600))
        return {programFolder, path, {}};
    return {folder, {}, {}};
}

QString refusedText(const QString &path, bool otherOwner, const QString &programFile)
{
    const QString why =
        otherOwner ? QStringLiteral("属于另一个用户") : QStringLiteral("其他用户也可以写入");
    return QStringLiteral("没有使用 %1 中的设置:它%2,其中的系统ID等设置可能不是您本人设定的。\n\n"
                          "本次使用程序文件夹的设置 %3。请把它改为只由您本人拥有和写入"
                          "(例如 chmod go-w),或者删除它,然后重新启动程序。")
        .arg(path, why, programFile);
}

} // namespace SettingsLocation
