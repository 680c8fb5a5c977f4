/*
 * Decides from the arguments after the program name whether to answer and exit or to start the
 * program. When --autostart comes first, the rest goes to Autostart::run. Otherwise each argument
 * is scanned in turn: help or version answers at once, Qt's own flags and value options are let
 * through, and anything else is refused with the usage on stderr and exit code 2.
 */
#include "app/CommandLine.h"

#include "app/Autostart.h"
#include "buildconfig.h"

namespace CommandLine {

namespace {

// Qt's own options, as QGuiApplication and its xcb platform take them; those with a value take
// the next argument too.
const QStringList qtOptionsWithValue = {
    QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowtitle"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("session"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("display"),
    QStringLiteral("geometry"),
    QStringLiteral("name"),
    QStringLiteral("title"),
    QStringLiteral("visual"),
    QStringLiteral("ncols"),
    QStringLiteral("cmap"),
    QStringLiteral("dialogs"),
};
const QStringList qtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

// "-style", "--style" and "-style=x" all name "style".
QString optionName(const QString &arg, bool *hasValue)
{
    // One or two leading dashes are dropped, so "-style=fusion" gives the name style with a value.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    *hasValue = equals >= 0;
    return equals >= 0 ? name.left(equals) : name;
}

Answer refuse(const QString &why)
{
    // Every refusal carries the usage after its reason, goes to stderr, and exits with 2.
    return {2, why + QLatin1Char('\n') + usage(), true};
}

} // namespace

QString usage()
{
    return QStringLiteral("用法: quorvane [选项]\n"
                          "\n"
                          "Quorvane珀薇兰 网站在线客服与访客呼叫的客服端。不带选项时启动程序。\n"
                          "\n"
                          "选项:\n"
                          "  -h, --help                    显示本说明并退出\n"
                          "  --version                     显示版本并退出\n"
                          "  --autostart on|off|status     登录桌面时自动启动: 打开、关闭或查看");
}

QString versionLine()
{
    return QStringLiteral("quorvane %1.%2.%3")
        .arg(buildconfig::versionMajor)
        .arg(buildconfig::versionMinor)
        .arg(buildconfig::versionPatch);
}

std::optional<Answer> answer(const QStringList &args, const QString &programPath)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString &first = args.first();
    if (first == QLatin1String("--autostart")) {
        const Autostart::Outcome outcome = Autostart::run(args.mid(1), programPath);
        // A failing autostart outcome is written to stderr.
        return Answer{outcome.exitCode, outcome.line, outcome.exitCode != 0};
    }
    for (qsizetype k = 0; k < args.size(); ++k) {
        const QString &arg = args.at(k);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help"))
            return Answer{0, usage(), false};
        if (arg == QLatin1String("--version"))
            return Answer{0, versionLine(), false};
        // Bare words and a lone "-" are refused.
        if (!arg.startsWith(QLatin1Char('-')) || arg.size() < 2)
            return refuse(QStringLiteral("quorvane: 不接受参数 \"%1\"").arg(arg));
        bool hasValue = false;
        const QString name = optionName(arg, &hasValue);
        // A flag given with "=value" is not taken as a flag; it is refused below unless it is also
        // a value option.
        if (qtFlags.contains(name) && !hasValue)
            continue;
        if (qtOptionsWithValue.contains(name)) {
            // A value option without "=" uses up the next argument: "-style fusion" skips
            // "fusion", while a trailing "-style" is refused.
            if (!hasValue && ++k >= args.size())
                return refuse(QStringLiteral("quorvane: 选项 \"%1\" 缺少值").arg(arg));
            continue;
        }
        return refuse(QStringLiteral("quorvane: 未知选项 \"%1\"").arg(arg));
    }
    // Every argument was Qt's own, so the program starts and Qt reads them.
    return std::nullopt;
}

} // namespace CommandLine
