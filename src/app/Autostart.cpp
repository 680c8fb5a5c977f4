/*
 * Writes, checks and removes a desktop entry in the user's autostart folder whose Exec runs the
 * given program. entryText builds the whole text from the program path, quoting it for Exec and
 * escaping the folder for Path. run compares the file with that text for status and replaces the
 * file atomically for on. Each outcome carries an exit code: 0 when done or already so, 1 when a
 * file step fails, 2 for bad arguments.
 */
#include "app/Autostart.h"

#include "settings/AtomicFile.h"
#include "settings/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString usage = QStringLiteral("用法: quorvane --autostart on|off|status");

// An Exec argument in double quotes, escaped first for the Exec field and then for the
// desktop file's own string rules, so that any folder name starts the right program.
QByteArray execArgument(const QString &path)
{
    // First pass: a backslash goes before each of the four characters that Exec treats specially
    // inside double quotes.
    QString quoted;
    for (const QChar ch : path) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') ||
            ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    // Second pass: every backslash is doubled, including those just added, for the desktop file's
    // string rules, and % is doubled so that it is not read as a field code. Example: a"b becomes
    // a\"b, then a\\"b.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return '"' + quoted.toUtf8() + '"';
}

QByteArray stringValue(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return escaped.toUtf8();
}

// A path the entry cannot carry on one line is refused rather than written broken.
bool fitsEntry(const QString &path)
{
    // A line break would end the Exec or Path value early.
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r'));
}

} // namespace

namespace Autostart {

QString entryPath()
{
    return SettingsLocation::userConfigHome() + QStringLiteral("/autostart/quorvane.desktop");
}

QByteArray entryText(const QString &programPath)
{
    const QString folder = QFileInfo(programPath).absolutePath();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvane珀薇兰\n"
           "Comment=登录时启动在线客服提醒\n"
           "Exec=" +
           execArgument(programPath) +
           "\n"
           "Path=" +
           stringValue(folder) +
           "\n"
           "Icon=quorvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Outcome run(const QStringList &args, const QString &programPath)
{
    if (args.size() != 1)
        return {2, usage};
    const QString path = entryPath();
    const QString &what = args.first();

    if (what == QLatin1String("status")) {
        QFile file(path);
        if (!file.exists())
            return {0, QStringLiteral("登录时自动启动: 未开启")};
        if (!file.open(QIODevice::ReadOnly))
            return {1, QStringLiteral("登录时自动启动: 无法读取 ") + path};
        // At most 64 KiB are read; a larger file cannot equal the entry, so it is reported as
        // starting another program.
        const QByteArray current = file.read(64 * 1024);
        // A byte-for-byte comparison, so any edit or a different program path counts as not this
        // program.
        if (current == entryText(programPath))
            return {0, QStringLiteral("登录时自动启动: 已开启 (") + path + QLatin1Char(')')};
        return {0, QStringLiteral("登录时自动启动: 已开启，但启动的不是本程序 (") + path +
                       QStringLiteral(")；运行 --autostart on 改为本程序")};
    }
    if (what == QLatin1String("on")) {
        if (!fitsEntry(programPath))
            return {1, QStringLiteral("程序路径含有换行，无法写入自动启动项: ") + programPath};
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
            !AtomicFile::replace(path, entryText(programPath)))
            return {1, QStringLiteral("无法写入自动启动项 ") + path};
        return {0, QStringLiteral("已开启登录时自动启动: ") + path};
    }
    if (what == QLatin1String("off")) {
        // exists() follows links, so a dangling symlink is also treated as present and is removed.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return {0, QStringLiteral("登录时自动启动本来就未开启")};
        if (!QFile::remove(path))
            return {1, QStringLiteral("无法删除自动启动项 ") + path};
        return {0, QStringLiteral("已关闭登录时自动启动")};
    }
    return {2, usage};
}

} // namespace Autostart
