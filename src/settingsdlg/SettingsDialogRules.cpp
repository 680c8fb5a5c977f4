/*
 * Holds the settings dialog's checks, message texts and file rules as free functions with no
 * widget state. Numbers read from the file go through the settings load's wholeNumber parser, so
 * the dialog and the start accept the same texts.
 */
#include "settingsdlg/SettingsDialogRules.h"

#include "settings/SettingsLoad.h"

namespace {

// The 16-bit reading of a stored number, by the settings load's own rule.
bool readShort(const QString &text, int *value)
{
    const std::optional<qint16> number = modQuorvane::wholeNumber(text);
    if (number)
        *value = *number;
    return number.has_value();
}

QStringList soundEntries(const QString &countText, const QString &folder, const QString &suffix)
{
    int count = 0;
    // Both checks run before reserve, so a negative count never reaches it.
    if (!readShort(countText, &count) || count <= 0)
        return {};
    QStringList entries;
    entries.reserve(count);
    for (int n = 1; n <= count; ++n)
        entries.append(folder + QString::number(n) + suffix);
    return entries;
}

} // namespace

namespace SettingsDialogRules {

QString savedText()
{
    return QStringLiteral("修改配置成功,请重新启动程序");
}

QString badSystemIdText()
{
    return QStringLiteral("请输入正确的珀薇兰系统ID号");
}

QString saveFailedText(const QString &path)
{
    return QStringLiteral("无法保存设置到文件 %1,设置没有改变。\n\n"
                          "请检查该文件所在的文件夹是否存在并且可写,以及磁盘空间是否已满。")
        .arg(path);
}

bool isSystemId(const QString &text)
{
    if (text.isEmpty())
        return false;
    int value = 0;
    for (const QChar c : text) {
        // Only ASCII digits: other scripts' digits and full-width ones would not read back.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // "32768" reaches 32768 on its last digit and is refused. "01000" builds 0, 1, 10, 100,
        // 1000 and passes.
        value = value * 10 + (c.unicode() - '0');
        // Past the 16-bit range no further digit can bring it back.
        if (value > 32767)
            return false;
    }
    // Anything below 1000 is refused here after the loop, including input that is all zeros.
    return value >= 1000;
}

bool isAwayMinutes(const QString &text)
{
    // The four-character cap keeps toInt far from overflow. "0030" passes and reads as 30.
    if (text.isEmpty() || text.size() > 4)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return text.toInt() <= modQuorvane::awayMinutesMost;
}

QString badAwayMinutesText()
{
    return QStringLiteral("请输入 0 到 %1 之间的分钟数(0 表示从不自动下线)")
        .arg(modQuorvane::awayMinutesMost);
}

QStringList messageSounds(const QString &countText)
{
    return soundEntries(countText, QStringLiteral("ring/"), QStringLiteral(".wav"));
}

QStringList callSounds(const QString &countText)
{
    return soundEntries(countText, QStringLiteral("mp3/"), QStringLiteral(".mp3"));
}

int entryIndex(const QString &storedIndex, int entryCount)
{
    int index = -1;
    // Refusing index < -1 lets a stored -1 through as no entry. With entryCount 3, "2" gives 2 and
    // "3" gives -1. A refused read may already have set index, so -1 is returned explicitly.
    if (!readShort(storedIndex, &index) || index < -1 || index >= entryCount)
        return -1;
    return index;
}

QList<QPair<QString, QString>> savedKeys(const QString &systemId, const QString &username,
                                         int msgIndex, int callIndex, const QString &awayMinutes)
{
    // msgIndex and callIndex come from the lists' current indices, so -1 is written when no entry
    // is chosen.
    return {{QStringLiteral("systemID"), systemId},
            {QStringLiteral("username"), username},
            {QStringLiteral("msgRing"), QString::number(msgIndex)},
            {QStringLiteral("callRing"), QString::number(callIndex)},
            // Leading zeros dropped: the file holds the number.
            {QStringLiteral("awayMinutes"), QString::number(awayMinutes.toInt())}};
}

} // namespace SettingsDialogRules
