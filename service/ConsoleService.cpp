/*
 * Sets up the HTTP routes of the operator console and of the visitor chat, and hands their work to
 * the shared ServiceState. The constructor configures the library server (socket options, standard
 * headers, error and exception answers, optional access log), then registers the operator, visitor
 * and static routes. bind and then run must follow; stop closes the password gate before shutting
 * the server down. Operators are recognized by a session cookie, visitors by a visitor cookie tied
 * to one line, and state-changing posts pass admit first, which checks origin and body type.
 */
#include "ConsoleService.h"

#include "AccountStore.h"
#include "HttpUtil.h"
#include "Pages.h"

#include <QFile>
#include <QJsonArray>

#include <sys/socket.h>

using namespace HttpUtil;

namespace {

// Cookie names; where they are set, the session cookie is scoped to /soft and the visitor cookie
// to /visitor.
const char sessionCookie[] = "qv_session";
const char visitorCookie[] = "qv_visitor";

// Fallback text for a status whose handler left the body empty; any other status of 500 or above
// gets the generic server error text, and the rest get a generic failure text.
QString defaultErrorText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("请求无效");
    case 401:
        return QStringLiteral("未登录或登录已失效");
    case 403:
        return QStringLiteral("拒绝来自其他网站的请求");
    case 404:
        return QStringLiteral("未找到");
    case 405:
        return QStringLiteral("不支持此请求方法");
    case 411:
        return QStringLiteral("请求须带 Content-Length，不接受分块传输");
    case 413:
        return QStringLiteral("请求内容过大");
    case 414:
        return QStringLiteral("请求地址过长");
    case 415:
        return QStringLiteral("请求内容的类型或编码不被接受");
    case 416:
        return QStringLiteral("请求的范围无效");
    case 429:
        return QStringLiteral("请求过于频繁，请稍后再试");
    case 431:
        return QStringLiteral("请求头过大");
    case 503:
        return QStringLiteral("服务繁忙，请稍后再试");
    default:
        return status >= 500 ? QStringLiteral("服务器内部错误") : QStringLiteral("请求失败");
    }
}

// The since query value as an unsigned number; a missing or non-numeric value gives 0.
quint64 sinceParam(const httplib::Request &req)
{
    bool ok = false;
    const quint64 since = QByteArray::fromStdString(req.get_param_value("since")).toULongLong(&ok);
    return ok ? since : 0;
}

struct ChatPost
{
    QJsonObject body;
    QString text;
};

// The JSON body of a chat post with its text; a bad one is answered here with 400.
std::optional<ChatPost> readChatPost(const httplib::Request &req, httplib::Response &res)
{
    // When jsonBody yields nothing the answer is 400 with a fixed text; otherwise any rejection by
    // chatText is sent with the problem text it reports.
    const std::optional<QJsonObject> body = jsonBody(req);
    if (!body) {
        sendText(res, 400, QStringLiteral("请求格式错误，应为 JSON 对象"));
        return std::nullopt;
    }
    QString problem;
    const std::optional<QString> text = chatText(*body, &problem);
    if (!text) {
        sendText(res, 400, problem);
        return std::nullopt;
    }
    return ChatPost{*body, *text};
}

} // namespace

ConsoleService::ConsoleService(const AccountStore &accounts, const Options &options)
    : m_accounts(accounts), m_options(options), m_state(accounts, options.visitorIdle),
      // Two derivations at a time leave the rest of the machine to everybody else; sixteen
      // waiting at most, for five seconds at most, keep logins from taking the workers.
      m_passwords(2, 16, std::chrono::seconds(5)),
      // From one address: thirty new visitors at once, one a second after that; twenty
      // messages at once, two a second after that, whichever visitors send them.
      m_newVisitors(30, 1), m_messages(20, 2)
{
    // The library's default adds SO_REUSEPORT, which would let a second service bind the
    // same port silently; keep only SO_REUSEADDR for quick restarts.
    m_server.set_socket_options([this](socket_t sock) {
        // Besides setting the option, the callback records the listening socket so that bind can
        // widen its backlog afterwards.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        m_listenSocket = sock;
    });
    // No page of the service may be framed by another page, and none of its answers used by
    // another site's page.
    m_server.setStandardHeaders({{"X-Frame-Options", "DENY"},
                                 {"Content-Security-Policy", "frame-ancestors 'none'"},
                                 {"Cross-Origin-Resource-Policy", "same-origin"},
                                 {"X-Content-Type-Options", "nosniff"}});
    // A signed-in console always finds a worker for its requests.
    m_server.setSessionCheck([this](const std::vector<std::string> &cookieHeaders) {
        // One valid session among several cookies of that name is enough to make the request a
        // priority one.
        for (const QByteArray &token : cookieValues(cookieHeaders, sessionCookie)) {
            if (m_state.sessionAccount(token))
                return true;
        }
        return false;
    });
    m_server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Handlers that already wrote a body keep it; only empty answers get the default text.
        if (res.body.empty())
            sendText(res, res.status, defaultErrorText(res.status));
    });
    m_server.set_exception_handler([](const httplib::Request &req, httplib::Response &res,
                                      std::exception_ptr error) {
        try {
            // The captured exception is rethrown so that its type can be told apart by the catch
            // clauses.
            std::rethrow_exception(error);
        } catch (const DatabaseError &failure) {
            // The change was undone: trying again is safe.
            std::fprintf(stderr, "quorvane-console-service: %s %s: %s\n", req.method.c_str(),
                         req.path.c_str(), failure.what());
            sendText(res, 500, QStringLiteral("服务器暂时无法保存，本次操作没有生效，请稍后再试"));
            return;
        } catch (const std::exception &failure) {
            // Other exceptions are logged and fall through to a generic 500; exceptions of unknown
            // type are not logged.
            std::fprintf(stderr, "quorvane-console-service: %s %s: %s\n", req.method.c_str(),
                         req.path.c_str(), failure.what());
        } catch (...) {
        }
        sendText(res, 500, defaultErrorText(500));
    });
    if (options.accessLog) {
        m_server.set_logger([this](const httplib::Request &req, const httplib::Response &) {
            // Milliseconds since the epoch, printed as seconds with three decimals: 1234567
            // becomes 1234.567.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            // Workers log at the same time, so the write and the flush are serialized to keep each
            // line whole.
            const std::lock_guard<std::mutex> lock(m_accessLogLock);
            std::fprintf(m_options.accessLog, "%lld.%03lld %s %s\n",
                         static_cast<long long>(now / 1000), static_cast<long long>(now % 1000),
                         req.method.c_str(), req.target.c_str());
            std::fflush(m_options.accessLog);
        });
    }
    addOperatorRoutes();
    addVisitorRoutes();
    addStaticRoutes();
    if (options.testControl) {
        // The test control gets admit as a callback, so its routes pass the same origin and
        // body-type checks.
        m_control = std::make_unique<TestControl>(
            m_server, m_state, accounts, options.listenHost,
            [this](const httplib::Request &req, httplib::Response &res, bool json) {
                return admit(req, res, json ? Body::Json : Body::None);
            });
    }
}

bool ConsoleService::bind(const std::string &host, int port)
{
    // Port 0 asks the library for any free port, whose number then lands in m_port; a failed bind
    // leaves m_port at 0 or below and returns false.
    if (port == 0) {
        m_port = m_server.bind_to_any_port(host);
    } else {
        m_port = port;
        if (!m_server.bind_to_port(host, port))
            m_port = 0;
    }
    if (m_port <= 0)
        return false;
    // The library listens with a backlog of five: two hundred clients reconnecting at once
    // would have their connections, and an operator's, dropped and retried a second later.
    ::listen(m_listenSocket, SOMAXCONN);
    return true;
}

bool ConsoleService::run()
{
    return m_server.listen_after_bind();
}

void ConsoleService::stop()
{
    m_passwords.close();
    m_server.shutdown();
}

bool ConsoleService::admit(const httplib::Request &req, httplib::Response &res, Body body) const
{
    // The second argument tells fromOwnOrigin whether the request carries no body.
    if (!fromOwnOrigin(req, body == Body::None)) {
        sendText(res, 403, defaultErrorText(403));
        return false;
    }
    // A page of another site can send a form or plain text without asking; JSON it cannot.
    const std::string type = mediaType(req);
    // Example: a JSON route posted with text/plain, or the login posted as JSON, is answered 415.
    if ((body == Body::Json && type != "application/json") ||
        (body == Body::Form && type != "application/x-www-form-urlencoded")) {
        sendText(res, 415,
                 body == Body::Json
                     ? QStringLiteral("请求内容应为 JSON（Content-Type: application/json）")
                     : QStringLiteral("登录请求应为表单（application/x-www-form-urlencoded）"));
        return false;
    }
    return true;
}

std::vector<ConsoleService::Session> ConsoleService::sessionsOf(const httplib::Request &req) const
{
    std::vector<Session> sessions;
    // Every session cookie of that name is tried, so a stale cookie next to a valid one still
    // signs the request in.
    for (const QByteArray &token : cookies(req, sessionCookie)) {
        if (const Account *account = m_state.sessionAccount(token))
            sessions.push_back(Session{account, token});
    }
    return sessions;
}

const Account *ConsoleService::operatorOf(const httplib::Request &req) const
{
    const std::vector<Session> sessions = sessionsOf(req);
    // With several valid sessions, the account of the first valid cookie is used.
    return sessions.empty() ? nullptr : sessions.front().account;
}

std::optional<ServiceState::Visitor> ConsoleService::visitorOf(const httplib::Request &req,
                                                               int line)
{
    // A visitor token counts only for the line asked for; a token from another line is ignored.
    for (const QByteArray &token : cookies(req, visitorCookie)) {
        const auto visitor = m_state.visitor(token);
        if (visitor && visitor->line == line)
            return visitor;
    }
    return std::nullopt;
}

void ConsoleService::addOperatorRoutes()
{
    const auto consolePage = [this](const httplib::Request &req, httplib::Response &res) {
        onConsolePage(req, res);
    };
    m_server.Get("/soft/", consolePage);
    m_server.Get("/soft", consolePage);
    m_server.Post("/soft/login", [this](const httplib::Request &req, httplib::Response &res) {
        if (admit(req, res, Body::Form))
            onLogin(req, res);
    });
    // Polling route: it answers 401 without a session, and adds test page orders to the state only
    // when the test control exists and has some.
    m_server.Get("/soft/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        const Account *account = operatorOf(req);
        if (!account) {
            sendText(res, 401, defaultErrorText(401));
            return;
        }
        QJsonObject state = m_state.operatorState(*account, sinceParam(req));
        if (m_control) {
            const QJsonArray orders = m_control->takePageOrders(*account);
            if (!orders.isEmpty())
                state.insert(QStringLiteral("test"), orders);
        }
        sendJson(res, 200, state);
    });
    // Each command gets its own route; the name is captured by value so every lambda keeps its own
    // copy.
    for (const char *command : {"up", "down", "signoff", "answer", "clear", "reply"}) {
        const std::string name(command);
        m_server.Post("/soft/api/" + name,
                      [this, name](const httplib::Request &req, httplib::Response &res) {
                          if (admit(req, res, Body::Json))
                              onOperatorCommand(req, res, name);
                      });
    }
}

void ConsoleService::onConsolePage(const httplib::Request &req, httplib::Response &res)
{
    // Missing parameters, a non-integer line or a username that is not valid UTF-8 each answer 400
    // before any account is looked up.
    if (!req.has_param("line") || !req.has_param("username")) {
        sendHtml(res, 400,
                 Pages::notice(QStringLiteral("地址不完整"),
                               QStringLiteral("客服台地址需要系统ID（line）和用户名"
                                              "（username）两个参数。")));
        return;
    }
    const std::optional<int> line = parseLine(req.get_param_value("line"));
    bool utf8 = false;
    const QString username = fromUtf8Strict(req.get_param_value("username"), &utf8);
    if (!line || !utf8) {
        sendHtml(res, 400,
                 Pages::notice(QStringLiteral("地址无效"),
                               QStringLiteral("系统ID应为整数，用户名应为 UTF-8 文本。")));
        return;
    }
    if (!m_accounts.hasLine(*line)) {
        sendHtml(
            res, 404,
            Pages::notice(
                QStringLiteral("系统ID不存在"),
                QStringLiteral("没有系统ID为 %1 的客服系统，请检查设置中的系统ID。").arg(*line)));
        return;
    }
    // The console is served only for a session whose account matches both line and username; a
    // session of another account in the same browser leads to the login page instead.
    for (const Session &session : sessionsOf(req)) {
        const Account &account = *session.account;
        if (account.line == *line && account.username == username) {
            sendHtml(
                res, 200,
                Pages::console(account.line, account.username, m_state.operatorState(account, 0)));
            return;
        }
    }
    sendHtml(res, 200, Pages::login(*line, username, QString()));
}

void ConsoleService::onLogin(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<int> line = parseLine(req.get_param_value("line"));
    bool utf8 = false;
    const QString username = fromUtf8Strict(req.get_param_value("username"), &utf8);
    if (!line || !utf8 || !req.has_param("password")) {
        sendHtml(res, 400,
                 Pages::login(line.value_or(0), utf8 ? username : QString(),
                              QStringLiteral("请填写系统ID、用户名和密码。")));
        return;
    }
    const QByteArray password = QByteArray::fromStdString(req.get_param_value("password"));
    const Account *account = nullptr;
    {
        // The ticket's scope is this block, so it is held only while verify runs.
        const PasswordGate::Ticket ticket = m_passwords.enter();
        if (!ticket) {
            // Without a ticket the login is answered 503 and the client is told to retry after two
            // seconds.
            res.set_header("Retry-After", "2");
            sendHtml(res, 503,
                     Pages::login(*line, username, QStringLiteral("登录请求过多，请稍后再试。")));
            return;
        }
        account = m_accounts.verify(*line, username, password);
    }
    if (!account) {
        sendHtml(res, 401,
                 Pages::login(*line, username,
                              QStringLiteral("系统ID、用户名或密码不正确，请重新输入。")));
        return;
    }
    QByteArray token;
    try {
        // A storage failure here is answered 503 with the login form, instead of reaching the
        // exception handler's plain-text 500.
        token = m_state.openSession(*account);
    } catch (const DatabaseError &failure) {
        std::fprintf(stderr, "quorvane-console-service: POST /soft/login: %s\n", failure.what());
        sendHtml(
            res, 503,
            Pages::login(*line, username, QStringLiteral("服务器暂时无法保存登录，请稍后再试。")));
        return;
    }
    res.set_header("Set-Cookie", std::string(sessionCookie) + "=" + token.toStdString() +
                                     "; Path=/soft; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    // 303 turns the POST into a GET of the console address, so reloading the page does not send
    // the password again.
    res.set_redirect(Pages::consoleAddress(account->line, account->username).toStdString(), 303);
}

void ConsoleService::onOperatorCommand(const httplib::Request &req, httplib::Response &res,
                                       const std::string &command)
{
    const std::vector<Session> sessions = sessionsOf(req);
    if (sessions.empty()) {
        sendText(res, 401, defaultErrorText(401));
        return;
    }
    // The first valid session decides which account the command acts on.
    const Account *account = sessions.front().account;
    if (command == "up" || command == "down") {
        m_state.pageCommand(*account, command == "up" ? QStringLiteral("upQuorvane")
                                                      : QStringLiteral("downQuorvane"));
    } else if (command == "signoff") {
        // Sign-off passes the session token along with the command and expires the cookie in the
        // answer; that answer carries no state.
        m_state.pageCommand(*account, QStringLiteral("changeQuorvane"), sessions.front().token);
        res.set_header("Set-Cookie", std::string(sessionCookie) +
                                         "=; Path=/soft; Max-Age=0; HttpOnly; SameSite=Strict");
        sendJson(res, 200, QJsonObject{{QStringLiteral("signedOff"), true}});
        return;
    } else if (command == "answer") {
        // Any outcome other than Done is answered 409.
        if (m_state.answer(*account) != ServiceState::Outcome::Done) {
            sendText(res, 409, QStringLiteral("没有待接听的呼叫"));
            return;
        }
    } else if (command == "clear") {
        m_state.clearAlert(*account);
    } else if (command == "reply") {
        const std::optional<ChatPost> post = readChatPost(req, res);
        if (!post)
            return;
        // A missing or non-integer visitor field becomes 0.
        const int visitor = post->body.value(QStringLiteral("visitor")).toInt(0);
        if (m_state.reply(*account, visitor, post->text) != ServiceState::Outcome::Done) {
            sendText(res, 404, QStringLiteral("没有这位访客"));
            return;
        }
    }
    // Every command that was not refused, except signoff, ends with the operator's state since the
    // given point.
    sendJson(res, 200, m_state.operatorState(*account, sinceParam(req)));
}

void ConsoleService::addVisitorRoutes()
{
    m_server.Get("/visitor", [this](const httplib::Request &req, httplib::Response &res) {
        onVisitorPage(req, res);
    });
    m_server.Get("/visitor/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        // A missing or non-integer line and a cookie for another line both give 401.
        const std::optional<int> line = parseLine(req.get_param_value("line"));
        const auto visitor = line ? visitorOf(req, *line) : std::nullopt;
        if (!visitor) {
            sendText(res, 401, QStringLiteral("访客会话无效，请刷新页面"));
            return;
        }
        sendJson(res, 200, m_state.visitorState(*visitor, sinceParam(req)));
    });
    m_server.Post("/visitor/api/message",
                  [this](const httplib::Request &req, httplib::Response &res) {
                      if (admit(req, res, Body::Json))
                          onVisitorPost(req, res, false);
                  });
    m_server.Post("/visitor/api/call", [this](const httplib::Request &req, httplib::Response &res) {
        if (admit(req, res, Body::Json))
            onVisitorPost(req, res, true);
    });
}

void ConsoleService::onVisitorPage(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<int> line = parseLine(req.get_param_value("line"));
    if (!line) {
        sendHtml(res, 400,
                 Pages::notice(QStringLiteral("地址无效"),
                               QStringLiteral("访客页面地址需要整数参数 line（系统ID）。")));
        return;
    }
    if (!m_accounts.hasLine(*line)) {
        sendHtml(res, 404,
                 Pages::notice(QStringLiteral("系统ID不存在"),
                               QStringLiteral("没有系统ID为 %1 的客服系统。").arg(*line)));
        return;
    }
    // An existing visitor of this line keeps its number and gets no new cookie.
    auto visitor = visitorOf(req, *line);
    if (!visitor) {
        // A flood of anonymous page loads is held back here, and whatever gets through is
        // refused once the service holds all the visitors it may: live visitors stay.
        if (!m_newVisitors.take(req.remote_addr)) {
            res.set_header("Retry-After", "1");
            sendHtml(res, 429,
                     Pages::notice(QStringLiteral("请稍后再试"),
                                   QStringLiteral("访客页面打开过于频繁，请稍后再试。")));
            return;
        }
        int number = 0;
        // An empty token is how the state reports that it holds as many visitors as it may.
        const QByteArray token = m_state.openVisitor(*line, &number);
        if (token.isEmpty()) {
            res.set_header("Retry-After", "60");
            sendHtml(res, 503,
                     Pages::notice(QStringLiteral("访客过多"),
                                   QStringLiteral("当前在线访客过多，请稍后再试。")));
            return;
        }
        // The new visitor gets its page in the same answer that sets its cookie.
        visitor = ServiceState::Visitor{*line, number};
        res.set_header("Set-Cookie", std::string(visitorCookie) + "=" + token.toStdString() +
                                         "; Path=/visitor; HttpOnly; SameSite=Strict");
    }
    sendHtml(res, 200, Pages::visitor(visitor->line, visitor->number));
}

void ConsoleService::onVisitorPost(const httplib::Request &req, httplib::Response &res, bool call)
{
    const std::optional<int> line = parseLine(req.get_param_value("line"));
    const auto visitor = line ? visitorOf(req, *line) : std::nullopt;
    if (!visitor) {
        sendText(res, 401, QStringLiteral("访客会话无效，请刷新页面"));
        return;
    }
    if (call) {
        // Any outcome other than Done is answered 409.
        if (m_state.visitorCall(*visitor) != ServiceState::Outcome::Done) {
            sendText(res, 409, QStringLiteral("正在呼叫或通话中"));
            return;
        }
    } else {
        const std::optional<ChatPost> post = readChatPost(req, res);
        if (!post)
            return;
        // The per-address limit is passed as a callback, so ServiceState decides whether to take
        // from it.
        const auto sourceAllows = [&] { return m_messages.take(req.remote_addr); };
        // Only TooFast is refused here; any other outcome still answers with the visitor's state.
        if (m_state.visitorMessage(*visitor, post->text, sourceAllows) ==
            ServiceState::Outcome::TooFast) {
            res.set_header("Retry-After", "1");
            sendText(res, 429, QStringLiteral("消息发送过于频繁，请稍等片刻再发送。"));
            return;
        }
    }
    sendJson(res, 200, m_state.visitorState(*visitor, sinceParam(req)));
}

void ConsoleService::addStaticRoutes()
{
    struct Asset
    {
        const char *path;
        const char *resource;
        const char *type;
    };
    // Paths inside the Qt resource system, each read once while the routes are set up.
    static const Asset assets[] = {
        {"/static/style.css", ":/web/style.css", "text/css; charset=utf-8"},
        {"/static/console.js", ":/web/console.js", "text/javascript; charset=utf-8"},
        {"/static/visitor.js", ":/web/visitor.js", "text/javascript; charset=utf-8"},
    };
    for (const Asset &asset : assets) {
        QFile file(QString::fromLatin1(asset.resource));
        // An asset that cannot be opened gets no route at all.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::string content = file.readAll().toStdString();
        const std::string type = asset.type;
        // Content and type are captured by value, so each route keeps its own copy after the loop;
        // no-cache makes browsers revalidate before they reuse the asset.
        m_server.Get(asset.path, [content, type](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(content, type);
        });
    }
}
