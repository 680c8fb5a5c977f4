#include "settings/SettingsLoad.h"

#include "settings/modQuorvane.h"
#include "buildconfig.h"
#include "settings/cIniFile.h"

namespace {

const QString kSection = QStringLiteral("Quorvane");

QString readKey(const cIniFile &ini, const QString &key)
{
    return ini.GetFile(kSection, key).trimmed();
}

// A 16-bit field from its key; a key that cannot be used is noted and counts as 0.
qint16 readNumber(const cIniFile &ini, const QString &key, QStringList &badKeys)
{
    bool ok = false;
    const short value = readKey(ini, key).toShort(&ok, 10);
    if (!ok) {
        badKeys.append(key);
        return 0;
    }
    return value;
}

} // namespace

namespace modQuorvane {

QString settingsPath(const QString &programFolder)
{
    return programFolder + QStringLiteral("/quorvane.ini");
}

QStringList loadSettings(cIniFile &ini, AppSettings &settings, const QString &programFolder)
{
    ini.setIniFile(settingsPath(programFolder));
    settings.host = QString::fromUtf8(buildconfig::serviceHost);

    QStringList badKeys;
    settings.msgRing = readKey(ini, QStringLiteral("msgRing"));
    settings.msgTime = readNumber(ini, QStringLiteral("msgTime"), badKeys);
    settings.callRing = readKey(ini, QStringLiteral("callRing"));
    settings.systemID = readNumber(ini, QStringLiteral("systemID"), badKeys);
    settings.username = readKey(ini, QStringLiteral("username"));
    settings.intCheckCount = readNumber(ini, QStringLiteral("intCheckCount"), badKeys);
    return badKeys;
}

QString settingsWarning(const QString &path, const QStringList &badKeys)
{
    return QStringLiteral(
               "设置文件 %1 中以下设置项缺失、为空或不是 -32768 到 32767 之间的整数:\n\n%2\n\n"
               "程序将按 0 处理这些设置项。请修改设置文件后重新启动程序。")
        .arg(path, badKeys.join(QLatin1Char('\n')));
}

} // namespace modQuorvane
