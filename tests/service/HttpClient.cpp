/*
 * Gives tests a blocking HTTP client on a QNetworkAccessManager whose cookie jar carries state
 * from one request to the next. The get, post, postJson and postForm calls all go through send. It
 * starts the request, waits up to 20 seconds for it to finish, and copies the status, body and
 * headers into a Reply before freeing the network reply.
 */
#include "HttpClient.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

QByteArray HttpClient::Reply::header(const QByteArray &name) const
{
    // Matches without regard to case and returns the first header of that name. Returns empty when
    // none matches.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject HttpClient::Reply::json() const
{
    // Body that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

QString HttpClient::Reply::title() const
{
    // The non-greedy match takes the first title. Without a dot-matches-newline option, a title
    // that spans lines is not matched and gives an empty string.
    static const QRegularExpression titleTag(QStringLiteral("<title>(.*?)</title>"));
    return titleTag.match(text()).captured(1);
}

HttpClient::Reply HttpClient::get(const QUrl &url,
                                  const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return send("GET", url, {}, headers);
}

HttpClient::Reply HttpClient::post(const QUrl &url, const QByteArray &body,
                                   const QByteArray &contentType,
                                   const QList<QPair<QByteArray, QByteArray>> &headers)
{
    auto all = headers;
    // Appended after the caller's headers; setRawHeader replaces a header of the same name, so
    // this Content-Type wins over one the caller passed.
    all.append({QByteArrayLiteral("Content-Type"), contentType});
    return send("POST", url, body, all);
}

HttpClient::Reply HttpClient::postJson(const QUrl &url, const QJsonObject &object)
{
    // Relies on the default content type of post, application/json.
    return post(url, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

HttpClient::Reply HttpClient::postForm(const QUrl &url, const QUrlQuery &form)
{
    return post(url, form.toString(QUrl::FullyEncoded).toUtf8(),
                QByteArrayLiteral("application/x-www-form-urlencoded"));
}

QByteArray HttpClient::cookie(const QUrl &url, const QByteArray &name) const
{
    for (const QNetworkCookie &cookie : m_manager.cookieJar()->cookiesForUrl(url)) {
        if (cookie.name() == name)
            return cookie.value();
    }
    return {};
}

HttpClient::Reply HttpClient::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                                   const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    // Manual policy hands back 3xx answers as they are, Location header included.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // Any verb but GET goes through sendCustomRequest, reading its body from buffer.
    QNetworkReply *reply = verb == "GET" ? m_manager.get(request)
                                         : m_manager.sendCustomRequest(request, verb, &buffer);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(20000);
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // Deleted here, while buffer is still alive, since a custom request may read from it until
    // then.
    delete reply;
    return result;
}
