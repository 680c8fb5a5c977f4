#include "GuardedServer.h"

#include "ConnectionPool.h"

#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

struct Connection
{
    ConnectionStream *stream = nullptr;
    bool closeAfter = false;
};

// Handlers run on the thread that serves their connection, start to end.
thread_local Connection *t_connection = nullptr;
thread_local bool t_refusing = false;

const char busyAnswer[] = "HTTP/1.1 503 Service Unavailable\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Retry-After: 1\r\n"
                          "Connection: close\r\n"
                          "Content-Length: 31\r\n"
                          "\r\n"
                          "服务繁忙，请稍后再试\n";
static_assert(sizeof("服务繁忙，请稍后再试\n") - 1 == 31);

const char lineTooLongAnswer[] = "HTTP/1.1 414 URI Too Long\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Connection: close\r\n"
                                 "Content-Length: 19\r\n"
                                 "\r\n"
                                 "请求地址过长\n";
static_assert(sizeof("请求地址过长\n") - 1 == 19);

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

void writeAll(ConnectionStream &stream, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = stream.write(data, size);
        if (sent <= 0)
            return;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

} // namespace

GuardedServer::GuardedServer(const ServerLimits &limits) : m_limits(limits)
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    set_tcp_nodelay(true);
    set_keep_alive_max_count(static_cast<size_t>(limits.keepAliveRequests));
    set_keep_alive_timeout(limits.keepAliveSeconds);
    const auto deadline = std::chrono::duration_cast<std::chrono::seconds>(limits.exchangeDeadline);
    set_read_timeout(deadline);
    set_write_timeout(deadline);
    set_payload_max_length(limits.maxBodyBytes);

    new_task_queue = [this] {
        return new ConnectionPool(m_limits.maxConnections, [](std::function<void()> job) {
            t_refusing = true;
            job();
            t_refusing = false;
        });
    };
    set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return checkFraming(req, res);
    });
    set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        if (!t_connection)
            return;
        if (endsConnection(res.status))
            t_connection->closeAfter = true;
        if (t_connection->closeAfter) {
            res.headers.erase("Keep-Alive");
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
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void GuardedServer::shutdown()
{
    if (m_stopping.exchange(true))
        return;
    // The event stays readable, so every connection's wait, present and future, ends.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof(one));
    stop();
}

ConnectionStream::Failure GuardedServer::currentFailure()
{
    return t_connection && t_connection->stream ? t_connection->stream->failure()
                                                : ConnectionStream::Failure::None;
}

void GuardedServer::closeAfterAnswer()
{
    if (t_connection)
        t_connection->closeAfter = true;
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
        if (std::stoull(length) > m_limits.maxSkippedBodyBytes)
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

void GuardedServer::refuse(socket_t sock)
{
    [[maybe_unused]] const ssize_t sent =
        ::send(sock, busyAnswer, sizeof(busyAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    if (t_refusing) {
        refuse(sock);
        return false;
    }
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    ConnectionStream stream(sock, m_stopFd, m_limits);
    Connection connection{&stream, false};
    t_connection = &connection;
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

    bool served = false;
    const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
    for (size_t count = keep_alive_max_count_; count > 0 && !m_stopping; --count) {
        if (!stream.waitForRequest(idle))
            break;
        stream.beginExchange();
        connection.closeAfter = false;
        bool closed = false;
        served = process_request(stream, count == 1, closed, prepare);
        if (!served && stream.failure() == ConnectionStream::Failure::HeadTooLarge)
            writeAll(stream, lineTooLongAnswer, sizeof(lineTooLongAnswer) - 1);
        if (!served || closed || connection.closeAfter || !stream.headComplete() ||
            stream.failure() != ConnectionStream::Failure::None)
            break;
    }
    t_connection = nullptr;

    if (m_stopping)
        ::shutdown(sock, SHUT_RDWR);
    else
        stream.closeGracefully();
    ::close(sock);
    return served;
}
