#include "platform/WebEngineSetup.h"

#include <QList>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QtGlobal>

namespace {
const char *const engineSwitches[] = {
    // The console page must keep its timers running while the console is hidden.
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    // The renderer comes from the sandboxed zygote all the same; the second zygote, kept
    // ready for helpers without a sandbox that this program never starts, is one process
    // and some 8 MiB for nothing. Such a helper would be started directly instead.
    "--no-unsandboxed-zygote",
};
const char *const flagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

QtMessageHandler nextHandler = nullptr;

// What Qt and the engine say at every start when there is no OpenGL, as arranged below.
void withoutGlNotices(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
         text.startsWith(QLatin1String("No suitable graphics backend found"))))
        return;
    nextHandler(type, context, text);
}
} // namespace

QByteArray WebEngineSetup::flagsWith(const QByteArray &existing)
{
    QByteArray flags = existing.trimmed();
    const QList<QByteArray> present = flags.simplified().split(' ');
    for (const char *flag : engineSwitches) {
        if (present.contains(QByteArray(flag)))
            continue;
        if (!flags.isEmpty())
            flags += ' ';
        flags += flag;
    }
    return flags;
}

void WebEngineSetup::prepare()
{
    qputenv(flagsVariable, flagsWith(qgetenv(flagsVariable)));
    // The view is composed by Qt Quick, whose OpenGL back end loads a GL stack (Mesa's
    // software one, some 40 MB, where there is no GPU); for one small page that is hidden
    // most of the day, Qt Quick's software renderer draws the same pixels for less.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Drawn by software, neither the view nor the engine uses OpenGL, yet the engine has Qt
    // make a shared OpenGL context when the QApplication starts. That loaded the GL stack
    // (Mesa's software one and its LLVM, where there is no GPU) before the first window:
    // some 100 ms and 55 MiB that were never used. Without a GL integration on xcb there is
    // no such context.
    if (qgetenv("QT_QUICK_BACKEND") == "software" &&
        qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        if (!nextHandler)
            nextHandler = qInstallMessageHandler(withoutGlNotices);
    }
    // The engine describes its set-up at every start in twenty lines that read like a fault
    // to an operator. Warnings still show, and QT_LOGGING_RULES can bring these back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

void WebEngineSetup::exposePageWhen(bool assistiveTechnologyListening)
{
    const char *const variable = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    if (assistiveTechnologyListening && !qEnvironmentVariableIsSet(variable))
        qputenv(variable, "1");
}

void WebEngineSetup::followProxy(const QNetworkProxy &proxy)
{
    // The engine answers a proxy's request for a login with the application proxy's own
    // user and password, so they never have to be given to it any other way.
    QNetworkProxy::setApplicationProxy(proxy);
}
