#pragma once

#include "GuardedServer.h"
#include "PasswordGate.h"
#include "ServiceState.h"
#include "SourceBuckets.h"
#include "TestControl.h"

#include <QJsonArray>
#include <QString>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AccountStore;

// The HTTP side of the stand-in service: login and console pages for operators, a visitor
// page, the JSON the pages poll, and, when asked for, a control API for tests.
class ConsoleService final
{
public:
    struct Options
    {
        bool testControl = false;
        // The host given to --listen; test control requests must name it, "localhost" or an
        // address.
        std::string listenHost = "127.0.0.1";
        // How long a visitor's page may go without asking for anything before it is gone.
        std::chrono::milliseconds visitorIdle = std::chrono::minutes(10);
        // When set, one line per answered request: unix time with milliseconds, method and
        // target (never a body or a header), flushed at once so that a reader can time loads.
        std::FILE *accessLog = nullptr;
    };

    ConsoleService(const AccountStore &accounts, const Options &options);
    Q_DISABLE_COPY_MOVE(ConsoleService)

    // Keeps the state in this file (see ServiceState::open); before bind().
    bool openState(const QString &path, QString *error) { return m_state.open(path, error); }

    // Binds and starts listening; port 0 picks a free port, which boundPort() reports.
    bool bind(const std::string &host, int port);
    int boundPort() const { return m_port; }
    // Serves until stop() is called from any thread.
    bool run();
    // Closes every connection at once; callable from any thread.
    void stop();
    bool isRunning() const { return m_server.is_running(); }

private:
    enum class Body { None, Json, Form };

    // A request that changes something is taken only from the service's own pages (or from a
    // program that is no page) and in the type those pages send; otherwise it is answered
    // here, 403 or 415, and false is returned.
    bool admit(const httplib::Request &req, httplib::Response &res, Body body) const;

    void addOperatorRoutes();
    void addVisitorRoutes();
    void addStaticRoutes();

    void onConsolePage(const httplib::Request &req, httplib::Response &res);
    void onLogin(const httplib::Request &req, httplib::Response &res);
    void onOperatorCommand(const httplib::Request &req, httplib::Response &res,
                           const std::string &command);
    void onVisitorPage(const httplib::Request &req, httplib::Response &res);
    void onVisitorPost(const httplib::Request &req, httplib::Response &res, bool call);

    struct Session
    {
        const Account *account = nullptr;
        QByteArray token;
    };
    // The valid operator sessions the request carries, in the order sent.
    std::vector<Session> sessionsOf(const httplib::Request &req) const;
    const Account *operatorOf(const httplib::Request &req) const;
    std::optional<ServiceState::Visitor> visitorOf(const httplib::Request &req, int line);

    const AccountStore &m_accounts;
    const Options m_options;
    ServiceState m_state;
    GuardedServer m_server;
    PasswordGate m_passwords;
    // New visitors, and visitors' messages, per source address (see the README for the
    // numbers).
    SourceBuckets m_newVisitors;
    SourceBuckets m_messages;
    std::mutex m_accessLogLock;
    // With --test-control only.
    std::unique_ptr<TestControl> m_control;
    int m_listenSocket = -1;
    int m_port = 0;
};
