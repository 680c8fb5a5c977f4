#include "netcheck/ReachabilityProbe.h"

#include "buildconfig.h"
#include "netcheck/modGetHostByName.h"
#include "netcheck/modPing.h"
#include "settings/modQuorvane.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

QString resolveFailedText()
{
    return QStringLiteral("网络解析错误");
}

QString unreachableText()
{
    return QStringLiteral("网络不通,请连到网络");
}

// The program's own words for a socket library that would not start, kept as they always
// read. The seam (ISocketLibrary) stays for systems that must start sockets before use; the
// Linux adapter has nothing to start and never fails, so here only a fake shows this box.
QString socketStartFailedText()
{
    return QStringLiteral("错误:Windows Sockets for 32 bit Windows ") +
           QStringLiteral("environments is not successfully responding.");
}

bool isAccepted(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const char *accepted : buildconfig::acceptedAddresses) {
        if (address == QLatin1String(accepted))
            return true;
    }
    return false;
}

} // namespace

ReachabilityProbe::ReachabilityProbe(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo,
                                     IMessageBoxes &boxes, IProcessControl &process,
                                     const AppSettings &settings, QObject *parent)
    : QObject(parent), m_sockets(sockets), m_resolver(resolver), m_echo(echo), m_boxes(boxes),
      m_process(process), m_settings(settings)
{
    connect(&m_lookupWatcher, &QFutureWatcher<QString>::finished, this,
            &ReachabilityProbe::onLookupFinished);
    connect(&m_echoWatcher, &QFutureWatcher<qint32>::finished, this,
            &ReachabilityProbe::onEchoFinished);
}

ReachabilityProbe::~ReachabilityProbe()
{
    // The worker uses the adapters, which may go away right after the probe.
    m_lookupWatcher.waitForFinished();
    m_echoWatcher.waitForFinished();
}

bool ReachabilityProbe::start()
{
    if (m_running || m_processEnded)
        return false;
    m_running = true;
    if (!modGetHostByName::beginResolver(m_sockets, m_boxes, m_process)) {
        m_processEnded = true;
        return true;
    }
    IResolver *resolver = &m_resolver;
    const AppSettings settings = m_settings;
    m_lookupWatcher.setFuture(QtConcurrent::run(
        [resolver, settings] { return modGetHostByName::lookupHost(*resolver, settings); }));
    return true;
}

void ReachabilityProbe::onLookupFinished()
{
    const QString address = m_lookupWatcher.result();
    if (!modGetHostByName::endResolver(m_sockets, m_boxes, m_process)) {
        m_processEnded = true;
        return;
    }
    if (!isAccepted(address)) {
        finish(resolveFailedText());
        return;
    }
    if (!modPing::openSockets(m_sockets)) {
        finish(socketStartFailedText());
        return;
    }
    IEcho *echo = &m_echo;
    const quint16 port = modPing::servicePort(m_settings.host);
    m_echoWatcher.setFuture(QtConcurrent::run(
        [echo, address, port] { return modPing::sendEcho(*echo, address, QString(), port); }));
}

void ReachabilityProbe::onEchoFinished()
{
    const qint32 status = m_echoWatcher.result();
    modPing::closeSockets(m_sockets, m_boxes);
    finish(status == 0 ? QVariant(0) : QVariant(unreachableText()));
}

void ReachabilityProbe::finish(const QVariant &result)
{
    m_running = false;
    emit finished(result);
}
