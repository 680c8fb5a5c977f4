#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

// One JSON request to the stand-in service at host ("127.0.0.1:PORT"); its answer, or an
// empty object when none came within ten seconds.
inline QJsonObject jsonRequest(QNetworkAccessManager &network, const QString &host,
                               const QByteArray &method, const QString &path,
                               const QJsonObject &body = {})
{
    QNetworkRequest request(QUrl(QStringLiteral("http://") + host + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.sendCustomRequest(
        request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}
