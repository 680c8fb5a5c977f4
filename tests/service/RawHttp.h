#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// One TCP connection to 127.0.0.1 spoken to byte by byte, for clients no library would be:
// slow ones, floods, odd headers. Blocking, with a time limit on every wait; safe to use from
// a thread of its own. It may come from another loopback address (127.0.0.2 and so on are
// each a source of their own), as clients of different machines would.
class RawHttp final
{
public:
    struct Answer
    {
        int status = 0;
        QByteArray head;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit RawHttp(int port, const char *source = nullptr) : m_port(port), m_source(source) {}
    ~RawHttp();
    RawHttp(const RawHttp &) = delete;
    RawHttp &operator=(const RawHttp &) = delete;

    // narrow: as a client on a thin line, with small segments and a small receive window, so
    // that answers it leaves unread fill the connection after some 100 KB.
    bool connect(bool narrow = false);
    bool isOpen() const { return m_fd >= 0; }
    void close();
    // Sends all of it; false when the server closed or reset the connection.
    bool send(const QByteArray &bytes);
    // Reads one answer with a Content-Length body; none when the connection closed first or
    // the time ran out.
    std::optional<Answer> read(int timeoutMs = 10000);
    // One request on this connection (connecting first if needed, or again after an answer
    // that closed it), and its answer.
    std::optional<Answer> request(const QByteArray &method, const QByteArray &path,
                                  const Headers &headers = {}, const QByteArray &body = {},
                                  int timeoutMs = 10000);
    // Waits for the server to close the connection; false if it did not within the time.
    bool waitForClose(int timeoutMs);

    static QByteArray requestText(const QByteArray &method, const QByteArray &path,
                                  const Headers &headers, const QByteArray &body);

private:
    bool waitReadable(int timeoutMs);

    const int m_port;
    const char *const m_source;
    int m_fd = -1;
    QByteArray m_pending;
    bool m_closing = false;
};
