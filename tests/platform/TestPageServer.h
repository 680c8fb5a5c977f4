/*
 * Serves HTML pages chosen by the test over loopback HTTP, so tests can point real clients at
 * known content. The constructor listens on a port the system picks. Each connection's bytes are
 * gathered until the blank line that ends the headers. The request line's target is then recorded,
 * and its path, without the query, selects the answer. A page set whole is sent with a
 * Content-Length and the connection is closed. A page with a stored rest is sent without a length,
 * flushed, and finished by a timer. Unknown paths get 404, "/hang" gets nothing, and a request
 * line with fewer than two fields gets 400.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A loopback HTTP server with pages set by the test. GET only; the path decides the page
// (the query is ignored but recorded). "/hang" is accepted and never answered.
class TestPageServer final : public QObject
{
public:
    // Any loopback address will do: 127.0.0.2 is another site than 127.0.0.1.
    explicit TestPageServer(const QString &address = QStringLiteral("127.0.0.1"))
        : m_address(address)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &TestPageServer::onNewConnection);
        // Port 0 lets the system choose a free port, which host() reads back, so several servers
        // can run at once.
        m_server.listen(QHostAddress(address), 0);
    }

    QString host() const
    {
        return QStringLiteral("%1:%2").arg(m_address).arg(m_server.serverPort());
    }
    QUrl url(const QString &target) const
    {
        return QUrl(QStringLiteral("http://") + host() + target);
    }
    void setPage(const QByteArray &path, const QByteArray &html) { m_pages.insert(path, html); }
    // A page that comes in two parts, the second after a pause, as from a slow service.
    void setStreamedPage(const QByteArray &path, const QByteArray &first, const QByteArray &rest,
                         int pauseMs)
    {
        m_pages.insert(path, first);
        // Storing a rest marks the path as streamed. A later setPage on the same path replaces
        // only the first part, and the rest stays.
        m_rests.insert(path, {rest, pauseMs});
    }

    // Request targets as they arrived, still encoded.
    QList<QByteArray> requests;

private:
    void onNewConnection()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            // Each socket is freed by the event loop once it disconnects, whichever side closed
            // it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void onRead(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer on the first read, so a request split over several
        // reads is joined here until the headers end.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Only the first line is used. "GET /a?b HTTP/1.1" splits into three fields and gives the
        // target "/a?b"; the method is not checked.
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        // The buffer is dropped before answering, so later bytes on this socket start a fresh
        // buffer.
        m_buffers.remove(socket);
        if (requestLine.size() < 2)
            return reply(socket, "400 Bad Request", "bad request");
        const QByteArray target = requestLine.at(1);
        requests.append(target);
        const QByteArray path =
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        if (path == "/hang")
            return;
        if (!m_pages.contains(path))
            return reply(socket, "404 Not Found", "<title>404</title>not found");
        if (m_rests.contains(path))
            return stream(socket, m_pages.value(path), m_rests.value(path));
        reply(socket, "200 OK", m_pages.value(path));
    }

    static void reply(QTcpSocket *socket, const QByteArray &status, const QByteArray &body)
    {
        socket->write("HTTP/1.1 " + status +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store"
                      "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    static void stream(QTcpSocket *socket, const QByteArray &first,
                       const QPair<QByteArray, int> &rest)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8"
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                      first);
        // Flushing sends the headers and the first part now, so the client holds a partial page
        // during the pause.
        socket->flush();
        // The QPointer turns null if the socket is deleted during the pause, so the rest is never
        // written to a freed socket.
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(rest.second, socket, [alive, rest] {
            if (!alive)
                return;
            alive->write(rest.first);
            alive->disconnectFromHost();
        });
    }

    QString m_address;
    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_pages;
    QHash<QByteArray, QPair<QByteArray, int>> m_rests;
    // An entry lives only until its socket's headers are complete.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
