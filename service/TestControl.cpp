/*
 * Registers the /test routes on the HTTP server, wrapping each so that admit() runs first: the
 * request must name this host and pass the service's Admit check. Routes that name a target also
 * parse the JSON body into a Target before their handler runs, and answer 400 on a bad body.
 * Handlers read or change ServiceState and check lines and accounts in the AccountStore. Page
 * orders live here in m_pageOrders under m_ordersLock: onPageOrder queues them, takePageOrders
 * drains them and onReset clears them along with the state.
 */
#include "TestControl.h"

#include "AccountStore.h"
#include "HttpUtil.h"
#include "ServiceState.h"

#include <cmath>

using namespace HttpUtil;

TestControl::TestControl(httplib::Server &server, ServiceState &state, const AccountStore &accounts,
                         std::string listenHost, Admit admit)
    : m_server(server), m_state(state), m_accounts(accounts), m_listenHost(std::move(listenHost)),
      m_admit(std::move(admit))
{
    get("/test/state", [this](const httplib::Request &req, httplib::Response &res) {
        // parseLine gives nothing for a missing or non-integer parameter, which is answered 400; a
        // parsed line the account store does not know is answered 404.
        const std::optional<int> line = parseLine(req.get_param_value("line"));
        if (!line || !m_accounts.hasLine(*line)) {
            sendText(res, line ? 404 : 400,
                     line ? QStringLiteral("没有这个系统ID") : QStringLiteral("缺少整数参数 line"));
            return;
        }
        sendJson(res, 200, QJsonObject{{QStringLiteral("accounts"), m_state.varsOf(*line)}});
    });
    // withUsername is true, so the variables may be set for one named account of the line instead
    // of all of them.
    postTarget("/test/state", true,
               [this](const Target &target, httplib::Response &res) { onSetVars(target, res); });
    get("/test/log", [this](const httplib::Request &, httplib::Response &res) {
        sendJson(res, 200, QJsonObject{{QStringLiteral("calls"), m_state.callLog()}});
    });
    post("/test/logout",
         [this](const httplib::Request &req, httplib::Response &res) { onLogout(req, res); });
    // Visitor routes take no username; a visitor belongs to a line, not to an account.
    postTarget(
        "/test/visitor/message", false,
        [this](const Target &target, httplib::Response &res) { onVisitor(target, res, false); });
    postTarget("/test/visitor/call", false, [this](const Target &target, httplib::Response &res) {
        onVisitor(target, res, true);
    });
    postTarget("/test/page", true,
               [this](const Target &target, httplib::Response &res) { onPageOrder(target, res); });
    post("/test/reset", [this](const httplib::Request &, httplib::Response &res) { onReset(res); });
}

void TestControl::get(const char *path, Handler handler)
{
    // The wrapper captures this, so the control must stay alive as long as the server can dispatch
    // to these routes.
    m_server.Get(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        if (admit(req, res))
            handler(req, res);
    });
}

void TestControl::post(const char *path, Handler handler)
{
    m_server.Post(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        if (admit(req, res))
            handler(req, res);
    });
}

void TestControl::postTarget(const char *path, bool withUsername, TargetHandler handler)
{
    // Built on post(), so the host and Admit checks run before the body is parsed; targetOf
    // answers a bad body itself and the handler is then skipped.
    post(path, [withUsername, handler](const httplib::Request &req, httplib::Response &res) {
        if (const std::optional<Target> target = targetOf(req, res, withUsername))
            handler(*target, res);
    });
}

bool TestControl::admit(const httplib::Request &req, httplib::Response &res) const
{
    // The host check comes first and answers 403 on its own, before the service's Admit check is
    // consulted.
    if (!isOwnHost(req, m_listenHost)) {
        sendText(res, 403, QStringLiteral("测试控制接口只接受本机地址（IP 地址或 localhost）"));
        return false;
    }
    // The flag tells Admit to expect a JSON body; only POSTs carry one, so GET /test/state and
    // /test/log pass false.
    return m_admit(req, res, req.method == "POST");
}

std::optional<TestControl::Target> TestControl::targetOf(const httplib::Request &req,
                                                         httplib::Response &res, bool withUsername)
{
    const std::optional<QJsonObject> body = jsonBody(req);
    if (!body || !body->value(QStringLiteral("line")).isDouble()) {
        sendText(res, 400, QStringLiteral("请求应为含整数 line 的 JSON 对象"));
        return std::nullopt;
    }
    Target target{*body, body->value(QStringLiteral("line")).toInt(), std::nullopt};
    // An absent username leaves nullopt, meaning every account of the line; a present non-text
    // username is refused rather than ignored.
    if (withUsername && body->contains(QStringLiteral("username"))) {
        const QJsonValue username = body->value(QStringLiteral("username"));
        if (!username.isString()) {
            sendText(res, 400, QStringLiteral("username 应为文本"));
            return std::nullopt;
        }
        target.username = username.toString();
    }
    return target;
}

void TestControl::onLogout(const httplib::Request &req, httplib::Response &res)
{
    // An empty body counts as an empty object, so no filter is given to endSessions.
    const std::optional<QJsonObject> body =
        req.body.empty() ? std::optional<QJsonObject>(QJsonObject()) : jsonBody(req);
    if (!body) {
        sendText(res, 400, QStringLiteral("请求格式错误，应为 JSON 对象"));
        return;
    }
    std::optional<int> line;
    std::optional<QString> username;
    // Each filter is optional, but a present line must be a number.
    if (body->contains(QStringLiteral("line"))) {
        const QJsonValue value = body->value(QStringLiteral("line"));
        if (!value.isDouble()) {
            sendText(res, 400, QStringLiteral("line 应为整数"));
            return;
        }
        line = value.toInt();
    }
    if (body->contains(QStringLiteral("username")))
        username = body->value(QStringLiteral("username")).toString();
    // The count is answered with 200 even when it is zero.
    const int ended = m_state.endSessions(line, username);
    sendJson(res, 200, QJsonObject{{QStringLiteral("ended"), ended}});
}

void TestControl::onVisitor(const Target &target, httplib::Response &res, bool call)
{
    if (!m_accounts.hasLine(target.line)) {
        sendText(res, 404, QStringLiteral("没有这个系统ID"));
        return;
    }
    QString problem;
    // A call needs no text, so it gets an empty string without asking chatText; for a message,
    // chatText returns nothing and fills problem when the body's text is unfit.
    const std::optional<QString> text = call ? QString() : chatText(target.body, &problem);
    if (!text) {
        sendText(res, 400, problem);
        return;
    }
    int number = 0;
    // An empty result means no visitor could be opened, answered 503; otherwise number holds the
    // new visitor's number.
    if (m_state.openVisitor(target.line, &number).isEmpty()) {
        sendText(res, 503, QStringLiteral("当前在线访客过多"));
        return;
    }
    // Injected visitors count against the visitor table, not against any rate.
    const ServiceState::Visitor visitor{target.line, number};
    if (call)
        m_state.visitorCall(visitor);
    else
        m_state.visitorMessage(visitor, *text);
    sendJson(res, 200, QJsonObject{{QStringLiteral("visitor"), number}});
}

void TestControl::onReset(httplib::Response &res)
{
    m_state.reset();
    {
        // Page orders are kept outside ServiceState, so they are cleared separately under their
        // own lock.
        const std::lock_guard<std::mutex> lock(m_ordersLock);
        m_pageOrders.clear();
    }
    sendJson(res, 200, QJsonObject{{QStringLiteral("reset"), true}});
}

void TestControl::onSetVars(const Target &target, httplib::Response &res)
{
    const QJsonObject *body = &target.body;
    const int line = target.line;

    ServiceState::VarUpdate update;
    // Marks each variable named in one list key with the given mode. An absent key passes; a
    // non-array, an unknown name, or a name already marked fails. For example,
    // {"undeclared":["s"],"undefined":["s"]} fails on the second call, because vars for s is
    // already set.
    const auto markAll = [&](const QString &key, PageVar::Mode mode) {
        const QJsonValue list = body->value(key);
        if (list.isUndefined())
            return true;
        if (!list.isArray())
            return false;
        for (const QJsonValue &name : list.toArray()) {
            bool known = false;
            // k indexes both varNames and update.vars, so a name's position decides which variable
            // it marks.
            for (int k = 0; k < 3; ++k) {
                if (name.toString() == QLatin1String(ServiceState::varNames[k])) {
                    if (update.vars[k])
                        return false;
                    update.vars[k] = PageVar{mode, QJsonValue()};
                    known = true;
                }
            }
            if (!known)
                return false;
        }
        return true;
    };
    // Both lists are read before the values, so the loop below can catch a variable that is given
    // both in a list and with a value.
    if (!markAll(QStringLiteral("undeclared"), PageVar::Mode::Undeclared) ||
        !markAll(QStringLiteral("undefined"), PageVar::Mode::Undefined)) {
        sendText(
            res, 400,
            QStringLiteral("undeclared 和 undefined 应为变量名数组，只能含 s、m、i，且不能重复"));
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const QString name = QLatin1String(ServiceState::varNames[k]);
        if (!body->contains(name))
            continue;
        if (update.vars[k]) {
            sendText(res, 400,
                     QStringLiteral("变量 %1 同时给了值和 undeclared/undefined").arg(name));
            return;
        }
        // A variable given by value, such as "m": 3, becomes PageVar::of of that value.
        update.vars[k] = PageVar::of(body->value(name));
    }
    // The line is checked only after the body, so a bad body gets 400 even on an unknown line.
    if (!m_accounts.hasLine(line)) {
        sendText(res, 404, QStringLiteral("没有这个系统ID"));
        return;
    }
    // setVars returns how many accounts took the update; zero on a known line means the username
    // matched no account.
    const int reached = m_state.setVars(line, target.username, update);
    if (reached == 0) {
        sendText(res, 404, QStringLiteral("没有这个账户"));
        return;
    }
    sendJson(res, 200, QJsonObject{{QStringLiteral("accounts"), reached}});
}

void TestControl::onPageOrder(const Target &target, httplib::Response &res)
{
    const QJsonObject *body = &target.body;
    // A missing or non-text "do" gives an empty action, which falls through to the 400 below.
    const QString action = body->value(QStringLiteral("do")).toString();
    QJsonObject order{{QStringLiteral("do"), action}};
    if (action == QLatin1String("busy")) {
        // A whole number of milliseconds, at most a minute: the page is meant to come back.
        const QJsonValue ms = body->value(QStringLiteral("ms"));
        const double value = ms.toDouble(-1);
        if (!ms.isDouble() || value < 1 || value > 60000 || value != std::floor(value)) {
            sendText(res, 400, QStringLiteral("busy 需要 ms：1 到 60000 的整数"));
            return;
        }
        order.insert(QStringLiteral("ms"), value);
    } else if (action != QLatin1String("answer") && action != QLatin1String("ask")) {
        sendText(res, 400, QStringLiteral("do 应为 answer、busy 或 ask"));
        return;
    }
    const int line = target.line;
    int reached = 0;
    {
        const std::lock_guard<std::mutex> lock(m_ordersLock);
        // Each matching account gets its own copy of the order; the queue is keyed by the Account
        // object's address as the store hands it out.
        for (const Account *account : m_accounts.accountsOf(line)) {
            if (target.username && account->username != *target.username)
                continue;
            m_pageOrders[account].append(order);
            ++reached;
        }
    }
    // Zero accounts reached is split into an unknown line and an unknown username on a known line.
    if (reached == 0) {
        sendText(res, 404,
                 m_accounts.hasLine(line) ? QStringLiteral("没有这个账户")
                                          : QStringLiteral("没有这个系统ID"));
        return;
    }
    sendJson(res, 200, QJsonObject{{QStringLiteral("accounts"), reached}});
}

QJsonArray TestControl::takePageOrders(const Account &account)
{
    const std::lock_guard<std::mutex> lock(m_ordersLock);
    // The orders are taken and erased under the lock, so each order goes out with only one poll;
    // an account with none gets an empty array.
    const auto found = m_pageOrders.find(&account);
    if (found == m_pageOrders.end())
        return {};
    QJsonArray orders = found->second;
    m_pageOrders.erase(found);
    return orders;
}
