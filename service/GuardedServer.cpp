#include "GuardedServer.h"

#include "ConnectionStream.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace {

struct Exchange
{
    bool closeAfter = false;
};

// Handlers run on the thread that serves their request, start to end.
thread_local Exchange *t_exchange = nullptr;

bool isDigits(const std::string &text)
{
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// After these the connection may hold unread or half-read request bytes, or the client is
// misbehaving: the answer is the last on it.
bool endsConnection(int status)
{
    switch (status) {
    case 400:
    case 408:
    case 411:
    case 413:
    case 414:
    case 415:
    case 416:
    case 431:
        return true;
    default:
        return status >= 500;
    }
}

std::string lowerTrimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    std::string result = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
    for (char &c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The client sends no further request on the connection, and its answer is to say that the
// connection ends: "Connection: close" in any case, or HTTP/1.0 without the exact
// "Connection: Keep-Alive" the library keeps such a connection for.
bool clientCloses(const httplib::Request &req)
{
    const size_t count = req.get_header_value_count("Connection");
    for (size_t n = 0; n < count; ++n) {
        std::istringstream options(req.get_header_value("Connection", n));
        for (std::string option; std::getline(options, option, ',');) {
            if (lowerTrimmed(option) == "close")
                return true;
        }
    }
    return req.version == "HTTP/1.0" && req.get_header_value("Connection") != "Keep-Alive";
}

int statusOf(HeadScanner::Verdict verdict)
{
    switch (verdict) {
    case HeadScanner::Verdict::LineTooLong:
        return 414;
    case HeadScanner::Verdict::TooLarge:
        return 431;
    default:
        return 400;
    }
}

void writeAll(ConnectionStream &stream, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t sent = stream.write(data.data() + done, data.size() - done);
        if (sent <= 0)
            return;
        done += static_cast<size_t>(sent);
    }
}

bool equalsIgnoringCase(const std::string &a, size_t from, size_t length, const std::string &b)
{
    if (length != b.size())
        return false;
    for (size_t k = 0; k < length; ++k) {
        if (std::tolower(static_cast<unsigned char>(a[from + k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    }
    return true;
}

} // namespace

// The library hands each accepted connection to its task queue; here the reception takes it
// on the accepting thread, and the queue's end stops the reception and the workers.
class GuardedServer::Admission final : public httplib::TaskQueue
{
public:
    explicit Admission(GuardedServer &server) : m_server(server) { m_server.startWorkers(); }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { m_server.stopWorkers(); }

private:
    GuardedServer &m_server;
};

GuardedServer::GuardedServer(const ServerLimits &limits) : m_limits(limits)
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    set_tcp_nodelay(true);
    set_keep_alive_max_count(static_cast<size_t>(limits.keepAliveRequests));
    set_keep_alive_timeout(limits.keepAliveSeconds);
    set_payload_max_length(limits.maxBodyBytes);

    new_task_queue = [this] { return new Admission(*this); };
    set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return checkFraming(req, res);
    });
    set_post_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!t_exchange)
            return;
        if (endsConnection(res.status) || clientCloses(req))
            t_exchange->closeAfter = true;
        if (t_exchange->closeAfter) {
            res.headers.erase("Keep-Alive");
            // Once, even where the library has said it already.
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        }
    });
    // A body that will be refused is not invited.
    set_expect_100_continue_handler([this](const httplib::Request &req, httplib::Response &res) {
        const std::string length = req.get_header_value("Content-Length");
        if (isDigits(length) && std::stoull(length) > m_limits.maxBodyBytes) {
            res.status = 413;
            return 413;
        }
        return 100;
    });
}

GuardedServer::~GuardedServer()
{
    stopWorkers();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void GuardedServer::setStandardHeaders(const httplib::Headers &headers)
{
    set_default_headers(headers);
    m_standardHeaders.clear();
    for (const auto &[name, value] : headers)
        m_standardHeaders += name + ": " + value + "\r\n";
}

void GuardedServer::shutdown()
{
    if (m_stopping.exchange(true))
        return;
    // The event stays readable, so every wait, present and future, ends.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof(one));
    stop();
}

void GuardedServer::closeAfterAnswer()
{
    if (t_exchange)
        t_exchange->closeAfter = true;
}

std::vector<std::string> GuardedServer::headerValues(const std::string &head,
                                                     const std::string &name)
{
    std::vector<std::string> values;
    // The request line first; then one field a line, each ending in CR LF.
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        const size_t end = head.find("\r\n", line);
        if (end == std::string::npos || end == line)
            break;
        const size_t colon = head.find(':', line);
        if (colon < end && equalsIgnoringCase(head, line, colon - line, name)) {
            size_t from = head.find_first_not_of(" \t", colon + 1);
            size_t to = head.find_last_not_of(" \t", end - 1);
            values.push_back(from < end && to >= from ? head.substr(from, to - from + 1)
                                                      : std::string());
        }
        line = end;
    }
    return values;
}

std::string GuardedServer::cannedAnswer(int status) const
{
    const char *reason = "Bad Request";
    std::string text = "请求无效\n";
    if (status == 414) {
        reason = "URI Too Long";
        text = "请求地址过长\n";
    } else if (status == 431) {
        reason = "Request Header Fields Too Large";
        text = "请求头过大\n";
    } else if (status == 503) {
        reason = "Service Unavailable";
        text = "服务繁忙，请稍后再试\n";
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n" +
           m_standardHeaders + (status == 503 ? "Retry-After: 1\r\n" : "") +
           "Connection: close\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
           text;
}

httplib::Server::HandlerResponse GuardedServer::checkFraming(const httplib::Request &req,
                                                             httplib::Response &res) const
{
    const auto refuse = [&res](int status) {
        res.status = status;
        closeAfterAnswer();
        return HandlerResponse::Handled;
    };
    // Browsers send bodies with a length; chunked bodies would be read without a bound.
    if (req.has_header("Transfer-Encoding"))
        return refuse(411);
    const size_t lengths = req.get_header_value_count("Content-Length");
    if (lengths > 1)
        return refuse(400);
    if (lengths == 1) {
        const std::string length = req.get_header_value("Content-Length");
        if (!isDigits(length))
            return refuse(400);
        // Read and dropped, a large body would hold a worker as long as its sender likes.
        if (std::stoull(length) > m_limits.maxBodyBytes)
            return refuse(413);
    }
    // A compressed body could unpack to many times the size limit, and the library's
    // multipart parser runs a backtracking regular expression over every part header.
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity")
        return refuse(415);
    if (req.is_multipart_form_data())
        return refuse(415);
    return HandlerResponse::Unhandled;
}

void GuardedServer::startWorkers()
{
    m_pool = std::make_unique<ConnectionPool>(m_limits.maxWorkers, m_limits.reservedWorkers);
    m_reception = std::make_unique<Reception>(
        m_limits, m_stopFd,
        [this](std::unique_ptr<ClientConnection> connection) { dispatch(std::move(connection)); });
}

void GuardedServer::stopWorkers()
{
    if (!m_reception)
        return;
    // The accept loop may also have ended on its own.
    shutdown();
    // Workers hand finished connections back to the reception, which closes them once it has
    // stopped; so it goes last.
    m_reception->join();
    m_pool->shutdown();
    m_pool.reset();
    m_reception.reset();
}

void GuardedServer::refuse(int sock) const
{
    const std::string answer = cannedAnswer(503);
    [[maybe_unused]] const ssize_t sent =
        ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    m_reception->admit(sock);
    return true;
}

void GuardedServer::dispatch(std::unique_ptr<ClientConnection> connection)
{
    bool priority = false;
    if (connection->scanner.verdict() == HeadScanner::Verdict::Complete && m_sessionCheck) {
        const std::string head =
            connection->buffer.substr(connection->begin, connection->scanner.size());
        priority = m_sessionCheck(headerValues(head, "Cookie"));
    }
    // The job must be copyable; it owns the connection from the moment a worker takes it.
    ClientConnection *handed = connection.release();
    std::function<void()> job = [this, handed] {
        serve(std::unique_ptr<ClientConnection>(handed));
    };
    if (m_pool->tryRun(job, priority))
        return;
    refuse(handed->sock);
    delete handed;
}

void GuardedServer::serve(std::unique_ptr<ClientConnection> connection)
{
    const int sock = connection->sock;
    ConnectionStream stream(*connection, m_stopFd);
    const HeadScanner::Verdict verdict = connection->scanner.verdict();
    if (verdict != HeadScanner::Verdict::Complete) {
        writeAll(stream, cannedAnswer(statusOf(verdict)));
        stream.closeGracefully();
        ::close(sock);
        return;
    }

    const auto prepare = [](httplib::Request &req) {
        // One range is served as asked; several are answered with the whole content, which
        // is never larger than the content itself.
        if (req.ranges.size() > 1)
            req.ranges.clear();
        // Without a length or chunking a request has no body; the library would otherwise
        // read until the client closes.
        if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
            !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            req.set_header("Content-Length", "0");
    };
    Exchange exchange;
    t_exchange = &exchange;
    const bool last = connection->requestsLeft <= 1;
    bool closed = false;
    const bool served = process_request(stream, last, closed, prepare);
    t_exchange = nullptr;

    if (served && !closed && !last && !exchange.closeAfter && stream.headComplete() &&
        stream.failure() == ConnectionStream::Failure::None && !m_stopping) {
        stream.skipToNext();
        --connection->requestsLeft;
        m_reception->takeBack(std::move(connection));
        return;
    }
    if (m_stopping)
        ::shutdown(sock, SHUT_RDWR);
    else
        stream.closeGracefully();
    ::close(sock);
}
