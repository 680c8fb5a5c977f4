#pragma once

#include "ServiceState.h"

#include <QString>

#include <httplib.h>

#include <string>

class AccountStore;

// The HTTP side of the stand-in service: login and console pages for operators, a visitor
// page, the JSON the pages poll, and, when asked for, a control API for tests.
class ConsoleService final
{
public:
    ConsoleService(const AccountStore &accounts, bool testControl);
    Q_DISABLE_COPY_MOVE(ConsoleService)

    // Binds and starts listening; port 0 picks a free port, which boundPort() reports.
    bool bind(const std::string &host, int port);
    int boundPort() const { return m_port; }
    // Serves until stop() is called from any thread.
    bool run();
    void stop();
    bool isRunning() const { return m_server.is_running(); }

private:
    void addOperatorRoutes();
    void addVisitorRoutes();
    void addStaticRoutes();
    void addTestRoutes();

    void onConsolePage(const httplib::Request &req, httplib::Response &res);
    void onLogin(const httplib::Request &req, httplib::Response &res);
    void onOperatorCommand(const httplib::Request &req, httplib::Response &res,
                           const std::string &command);
    void onVisitorPage(const httplib::Request &req, httplib::Response &res);
    void onVisitorPost(const httplib::Request &req, httplib::Response &res, bool call);
    void onSetVars(const httplib::Request &req, httplib::Response &res);

    const Account *operatorOf(const httplib::Request &req) const;
    std::optional<ServiceState::Visitor> visitorOf(const httplib::Request &req, int line) const;

    const AccountStore &m_accounts;
    ServiceState m_state;
    httplib::Server m_server;
    int m_port = 0;
};
