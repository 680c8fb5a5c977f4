#include "netcheck/ReachabilityProbe.h"

#include "buildconfig.h"
#include "netcheck/modGetHostByName.h"
#include "netcheck/modPing.h"
#include "platform/Echo.h"
#include "settings/modQuorvane.h"

#include <QtConcurrent/QtConcurrentRun>

#include <future>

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
    connect(&m_routeWatcher, &QFutureWatcher<ServiceProxy>::finished, this,
            &ReachabilityProbe::onRouteFound);
    m_finderThread.setMaxThreadCount(1);
    m_routeTimer.setSingleShot(true);
    m_routeTimer.setInterval(routeTimeoutMs);
    connect(&m_routeTimer, &QTimer::timeout, this, &ReachabilityProbe::onRouteTimedOut);
    connect(&m_proxyWatcher, &QFutureWatcher<ProxyAnswer>::finished, this,
            &ReachabilityProbe::onProxyAnswered);
}

ReachabilityProbe::~ReachabilityProbe()
{
    // The worker uses the adapters, which may go away right after the probe.
    m_routeWatcher.waitForFinished();
    m_lookupWatcher.waitForFinished();
    m_echoWatcher.waitForFinished();
    m_proxyWatcher.waitForFinished();
}

void ReachabilityProbe::useRoutes(const Routes &routes)
{
    m_routes = routes;
    // Found before the first attempt, the way can reach the console's engine before it starts.
    if (needsSearch())
        search();
}

bool ReachabilityProbe::needsSearch() const
{
    return m_routes.finder && m_routes.proxyAsk &&
           !ServiceRoute::isLoopback(modGetHostByName::hostName(m_settings.host));
}

void ReachabilityProbe::search()
{
    if (m_routeWatcher.isRunning())
        return;
    IProxyFinder *finder = m_routes.finder;
    const QString name = modGetHostByName::hostName(m_settings.host);
    const quint16 port = modPing::servicePort(m_settings.host);
    m_routeWatcher.setFuture(QtConcurrent::run(
        &m_finderThread, [finder, name, port] { return finder->proxyFor(name, port); }));
}

bool ReachabilityProbe::start()
{
    if (m_running || m_processEnded)
        return false;
    m_running = true;
    if (!needsSearch()) {
        m_route = ServiceProxy();
        emit routeChosen(m_route);
        startDirect();
        return true;
    }
    if (m_foundRoute) {
        const ServiceProxy found = *m_foundRoute;
        m_foundRoute.reset();
        takeRoute(found);
        return true;
    }
    m_awaitingRoute = true;
    m_routeTimer.start();
    search();
    return true;
}

void ReachabilityProbe::startDirect()
{
    if (!modGetHostByName::beginResolver(m_sockets, m_boxes, m_process)) {
        m_processEnded = true;
        return;
    }
    IResolver *resolver = &m_resolver;
    const AppSettings settings = m_settings;
    m_lookupWatcher.setFuture(QtConcurrent::run(
        [resolver, settings] { return modGetHostByName::lookupHost(*resolver, settings); }));
}

void ReachabilityProbe::onRouteTimedOut()
{
    if (!m_awaitingRoute)
        return;
    m_awaitingRoute = false;
    finish(unreachableText());
}

void ReachabilityProbe::onRouteFound()
{
    const ServiceProxy found = m_routeWatcher.result();
    // Found between attempts (ahead of the first, or after its attempt gave up): kept for the
    // next attempt, and told at once.
    if (!m_awaitingRoute) {
        m_foundRoute = found;
        emit routeChosen(withGivenLogin(found));
        return;
    }
    m_awaitingRoute = false;
    m_routeTimer.stop();
    takeRoute(found);
}

ServiceProxy ReachabilityProbe::withGivenLogin(ServiceProxy route) const
{
    // The operator's login for this proxy holds for the run, unless the desktop names its own.
    if (!route.isDirect() && route.user.isEmpty() && m_givenLogin.sameProxy(route)) {
        route.user = m_givenLogin.user;
        route.password = m_givenLogin.password;
    }
    return route;
}

void ReachabilityProbe::takeRoute(const ServiceProxy &found)
{
    m_route = withGivenLogin(found);
    emit routeChosen(m_route);
    if (m_route.isDirect())
        startDirect();
    else
        askProxy();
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
    IEcho *connection = m_routes.connection;
    const quint16 port = modPing::servicePort(m_settings.host);
    m_echoWatcher.setFuture(QtConcurrent::run([echo, connection, address, port] {
        // The connection runs beside the echo, so that a network that answers neither still
        // fails within the echo's time.
        std::future<qint32> connected;
        if (connection) {
            connected = std::async(std::launch::async, [connection, address, port] {
                return modPing::sendEcho(*connection, address, QString(), port);
            });
        }
        const qint32 status = modPing::sendEcho(*echo, address, QString(), port);
        if (!connected.valid())
            return status;
        const qint32 connectionStatus = connected.get();
        return status == EchoStatus::TimedOut && connectionStatus == EchoStatus::Success
                   ? EchoStatus::Success
                   : status;
    }));
}

void ReachabilityProbe::onEchoFinished()
{
    const qint32 status = m_echoWatcher.result();
    modPing::closeSockets(m_sockets, m_boxes);
    finish(status == 0 ? QVariant(0) : QVariant(unreachableText()));
}

void ReachabilityProbe::askProxy()
{
    if (!modPing::openSockets(m_sockets)) {
        finish(socketStartFailedText());
        return;
    }
    IProxyAsk *ask = m_routes.proxyAsk;
    const ServiceProxy proxy = m_route;
    const QString name = modGetHostByName::hostName(m_settings.host);
    const quint16 port = modPing::servicePort(m_settings.host);
    m_proxyWatcher.setFuture(QtConcurrent::run(
        [ask, proxy, name, port] { return ask->ask(proxy, name, port, proxyTimeoutMs); }));
}

void ReachabilityProbe::onProxyAnswered()
{
    const ProxyAnswer answer = m_proxyWatcher.result();
    modPing::closeSockets(m_sockets, m_boxes);
    // Asked once: a login the proxy turns down again ends this attempt like any refusal, and
    // the operator is asked again only when they start the attempts again.
    if (answer == ProxyAnswer::LoginRequired && m_routes.login && !m_loginAsked) {
        m_loginAsked = true;
        if (const auto login = m_routes.login->ask(m_route.host)) {
            m_route.user = login->user;
            m_route.password = login->password;
            m_givenLogin = m_route;
            emit routeChosen(m_route);
            askProxy();
            return;
        }
    }
    finish(answer == ProxyAnswer::Reached ? QVariant(0) : QVariant(unreachableText()));
}

void ReachabilityProbe::finish(const QVariant &result)
{
    m_running = false;
    emit finished(result);
}
