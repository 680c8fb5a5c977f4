#pragma once

#include "netcheck/ServiceProxy.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <optional>

struct AppSettings;
class IEcho;
class IMessageBoxes;
class IProcessControl;
class IResolver;
class ISocketLibrary;

// One check that the service can be reached, the way the console page will go. Where the
// desktop names a proxy for the service, the proxy is asked for it (the name is the proxy's
// to resolve, so there is no address to judge). Otherwise: resolve the name, accept only a
// first address from the built-in list, then send it one echo; an echo that times out counts
// as answered when the service's port takes a connection in the same time (many networks
// drop echoes and pass connections). The finder, the name lookup, the echo and the proxy's
// answer block, so they run on a worker thread; everything else (socket library, boxes, the
// operator's login, the decision and finished) happens on the probe's own thread, one step
// after the other.
//
// finished carries the number 0 (an int) on success, otherwise the failure text to show.
class ReachabilityProbe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReachabilityProbe)

public:
    // The ways besides the echo; a way left out is not taken.
    struct Routes
    {
        IEcho *connection = nullptr; // a connection to the service's port
        IProxyFinder *finder = nullptr;
        IProxyAsk *proxyAsk = nullptr;
        IProxyLogin *login = nullptr;
    };

    // A proxy that has not answered in this time counts as no answer. Its own way to the
    // service may be slow, so it gets longer than an echo; a silent proxy still ends the
    // attempts within the time a slow name lookup took before.
    static constexpr int proxyTimeoutMs = 2000;
    // The desktop's proxy settings may point to an automatic configuration file on a server
    // that never answers, and the system's finder then waits for ever: the attempt ends after
    // this long, and the next one waits for the same search instead of starting another.
    static constexpr int routeTimeoutMs = 2000;

    ReachabilityProbe(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo,
                      IMessageBoxes &boxes, IProcessControl &process, const AppSettings &settings,
                      QObject *parent = nullptr);
    ~ReachabilityProbe() override;

    // Starts looking for the way at once where there is a search to make.
    void useRoutes(const Routes &routes);
    // Whether the way must be searched for; otherwise it is the direct one.
    bool needsSearch() const;

    // Starts one check. Returns false, and starts nothing, while a check is still running
    // or once the probe has ended the process.
    bool start();
    bool isRunning() const { return m_running; }
    // The operator starts the attempts again: a proxy's login may be asked once more.
    void newRound() { m_loginAsked = false; }

signals:
    // The way this check goes, login included, as soon as it is known; again when the
    // operator gives a login.
    void routeChosen(const ServiceProxy &route);
    void finished(const QVariant &result);

private:
    void startDirect();
    void search();
    void onRouteFound();
    ServiceProxy withGivenLogin(ServiceProxy route) const;
    void takeRoute(const ServiceProxy &found);
    void onRouteTimedOut();
    void onLookupFinished();
    void onEchoFinished();
    void askProxy();
    void onProxyAnswered();
    void finish(const QVariant &result);

    ISocketLibrary &m_sockets;
    IResolver &m_resolver;
    IEcho &m_echo;
    IMessageBoxes &m_boxes;
    IProcessControl &m_process;
    const AppSettings &m_settings;
    Routes m_routes;
    ServiceProxy m_route;
    // The login the operator gave, kept for the run, in memory only.
    ServiceProxy m_givenLogin;
    // The finder runs on a thread of its own: a search that never ends must not hold a thread
    // the rest of the program shares.
    QThreadPool m_finderThread;
    QFutureWatcher<ServiceProxy> m_routeWatcher;
    QTimer m_routeTimer;
    bool m_awaitingRoute = false;
    std::optional<ServiceProxy> m_foundRoute;
    QFutureWatcher<QString> m_lookupWatcher;
    QFutureWatcher<qint32> m_echoWatcher;
    QFutureWatcher<ProxyAnswer> m_proxyWatcher;
    bool m_running = false;
    bool m_processEnded = false;
    bool m_loginAsked = false;
};
