#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

// A blocking HTTP client with its own cookie jar, like one browser. Redirects are not
// followed, so a test sees them.
class HttpClient final
{
public:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        QByteArray header(const QByteArray &name) const;
        QJsonObject json() const;
        QString text() const { return QString::fromUtf8(body); }
        // The <title> of an HTML page.
        QString title() const;
    };

    HttpClient() = default;
    Q_DISABLE_COPY_MOVE(HttpClient)

    Reply get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Reply post(const QUrl &url, const QByteArray &body,
               const QByteArray &contentType = QByteArrayLiteral("application/json"),
               const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Reply postJson(const QUrl &url, const QJsonObject &object);
    Reply postForm(const QUrl &url, const QUrlQuery &form);

    // The value of one of this client's cookies, or empty.
    QByteArray cookie(const QUrl &url, const QByteArray &name) const;

private:
    Reply send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
               const QList<QPair<QByteArray, QByteArray>> &headers);

    QNetworkAccessManager m_manager;
};
