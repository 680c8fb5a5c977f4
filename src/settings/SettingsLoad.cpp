#include "settings/SettingsLoad.h"

#include "buildconfig.h"
#include "settings/IniSnapshot.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"

namespace {

// Only the ordinary blank: a tab or an ideographic blank belongs to the value, so that a
// name reads back as it was saved.
QString withoutBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

QString readKey(const IniSnapshot &file, const QString &key)
{
    return withoutBlanks(file.value(modQuorvane::settingsSection(), key));
}

// A 16-bit field from its key; a key that cannot be used is noted and counts as 0.
qint16 readNumber(const IniSnapshot &file, const QString &key, QStringList &badKeys)
{
    const std::optional<qint16> value = modQuorvane::wholeNumber(readKey(file, key));
    if (!value)
        badKeys.append(key);
    return value.value_or(0);
}

} // namespace

namespace modQuorvane {

std::optional<qint16> wholeNumber(const QString &value)
{
    bool ok = false;
    const short number = value.toShort(&ok, 10);
    if (!ok)
        return std::nullopt;
    return qint16(number);
}

std::optional<qint16> awayMinutes(const QString &value)
{
    const std::optional<qint16> minutes = wholeNumber(value);
    if (!minutes || *minutes < 0 || *minutes > awayMinutesMost)
        return std::nullopt;
    return minutes;
}

QString settingsSection()
{
    return QStringLiteral("Quorvane");
}

QString settingsPath(const QString &programFolder)
{
    return programFolder + QStringLiteral("/quorvane.ini");
}

QStringList loadSettings(cIniFile &ini, AppSettings &settings, const QString &programFolder,
                         QString *fileProblem)
{
    ini.setIniFile(settingsPath(programFolder));
    settings.host = QString::fromUtf8(buildconfig::serviceHost);

    const IniSnapshot file = ini.snapshot();
    if (fileProblem)
        *fileProblem = file.problemText();
    QStringList badKeys;
    settings.msgRing = readKey(file, QStringLiteral("msgRing"));
    settings.msgTime = readNumber(file, QStringLiteral("msgTime"), badKeys);
    settings.callRing = readKey(file, QStringLiteral("callRing"));
    settings.systemID = readNumber(file, QStringLiteral("systemID"), badKeys);
    settings.username = readKey(file, QStringLiteral("username"));
    settings.intCheckCount = readNumber(file, QStringLiteral("intCheckCount"), badKeys);
    // Optional, so never reported: only a plain 0 turns the mark off.
    settings.trayAlert = wholeNumber(readKey(file, QStringLiteral("trayAlert"))) == 0 ? 0 : 1;
    // Optional too: a file from before the key steps away after the default. A value that is
    // there but unusable is told, and counts as 0 like every other.
    const QString away = readKey(file, QStringLiteral("awayMinutes"));
    if (away.isEmpty()) {
        settings.awayMinutes = awayMinutesDefault;
    } else if (const auto minutes = awayMinutes(away)) {
        settings.awayMinutes = *minutes;
    } else {
        settings.awayMinutes = 0;
        badKeys.append(QStringLiteral("awayMinutes(应为 0 到 %1)").arg(awayMinutesMost));
    }
    return badKeys;
}

QString settingsWarning(const QString &path, const QStringList &badKeys, const QString &fileProblem)
{
    if (!fileProblem.isEmpty())
        return QStringLiteral("无法读取设置文件 %1:%2。\n\n所有设置项按空值处理,其中以下设置项"
                              "按 0 处理:\n\n%3\n\n请修改设置文件后重新启动程序。")
            .arg(path, fileProblem, badKeys.join(QLatin1Char('\n')));
    return QStringLiteral(
               "设置文件 %1 中以下设置项缺失、为空或不是 -32768 到 32767 之间的整数:\n\n%2\n\n"
               "程序将按 0 处理这些设置项。请修改设置文件后重新启动程序。")
        .arg(path, badKeys.join(QLatin1Char('\n')));
}

} // namespace modQuorvane
