#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class AccountStore;
class ServiceState;
struct Account;

// The control API for tests (`/test/...`, with --test-control only): sets what console pages
// show, injects visitors, hands orders to console pages, reads the log, ends sessions and
// resets. Every request must name the service by an address no other site can own and pass
// the service's own checks for changes.
class TestControl final
{
public:
    // The service's checks for a request that may change something (origin, body type);
    // json: a POST with a JSON body. Answers the request itself when it fails.
    using Admit = std::function<bool(const httplib::Request &, httplib::Response &, bool json)>;

    TestControl(httplib::Server &server, ServiceState &state, const AccountStore &accounts,
                std::string listenHost, Admit admit);
    Q_DISABLE_COPY_MOVE(TestControl)

    // The orders for this account's console page, taken off the queue: handed out with the
    // account's next poll. In memory only: a page order is for the page running now.
    QJsonArray takePageOrders(const Account &account);

private:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    // What most control requests name: a JSON object with an integer line and, where asked
    // for, an optional text username.
    struct Target
    {
        QJsonObject body;
        int line = 0;
        std::optional<QString> username;
    };

    using TargetHandler = std::function<void(const Target &, httplib::Response &)>;

    // Routes a request through the control's checks first.
    void get(const char *path, Handler handler);
    void post(const char *path, Handler handler);
    // A POST that names a target.
    void postTarget(const char *path, bool withUsername, TargetHandler handler);
    bool admit(const httplib::Request &req, httplib::Response &res) const;
    // The request's target; a bad one is answered here with 400.
    static std::optional<Target> targetOf(const httplib::Request &req, httplib::Response &res,
                                          bool withUsername);

    void onLogout(const httplib::Request &req, httplib::Response &res);
    void onVisitor(const Target &target, httplib::Response &res, bool call);
    void onSetVars(const Target &target, httplib::Response &res);
    void onPageOrder(const Target &target, httplib::Response &res);
    void onReset(httplib::Response &res);

    httplib::Server &m_server;
    ServiceState &m_state;
    const AccountStore &m_accounts;
    const std::string m_listenHost;
    const Admit m_admit;
    std::mutex m_ordersLock;
    std::map<const Account *, QJsonArray> m_pageOrders;
};
