#pragma once

#include "netcheck/ServiceProxy.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>

// The desktop names proxy for every service. Called from a worker thread.
class FakeProxyFinder final : public IProxyFinder
{
public:
    ServiceProxy proxyFor(const QString &serviceHost, quint16 servicePort) override
    {
        if (onCall)
            onCall(QStringLiteral("proxy for %1:%2").arg(serviceHost).arg(servicePort));
        if (whileFinding)
            whileFinding();
        return proxy;
    }

    ServiceProxy proxy;
    std::function<void(const QString &)> onCall;
    // Runs on the finder's thread and may block, as a search for a lost PAC file does.
    std::function<void()> whileFinding;
};

// Answers from a queue, then with answer. Called from a worker thread.
class FakeProxyAsk final : public IProxyAsk
{
public:
    ProxyAnswer ask(const ServiceProxy &proxy, const QString &serviceHost, quint16 servicePort,
                    int timeoutMs) override
    {
        ProxyAnswer given = answer;
        {
            QMutexLocker lock(&m_mutex);
            timeouts.append(timeoutMs);
            if (!answers.isEmpty())
                given = answers.takeFirst();
        }
        if (onCall) {
            QString call = QStringLiteral("ask %1:%2 for %3:%4")
                               .arg(proxy.host)
                               .arg(proxy.port)
                               .arg(serviceHost)
                               .arg(servicePort);
            if (!proxy.user.isEmpty())
                call += QStringLiteral(" as %1/%2").arg(proxy.user, proxy.password);
            onCall(call);
        }
        return given;
    }

    ProxyAnswer answer = ProxyAnswer::Reached;
    QList<ProxyAnswer> answers;
    QList<int> timeouts;
    std::function<void(const QString &)> onCall;

private:
    QMutex m_mutex;
};

// The operator's answer, given in advance; nothing means they cancel.
class FakeProxyLogin final : public IProxyLogin
{
public:
    std::optional<Login> ask(const QString &proxyName) override
    {
        if (onCall)
            onCall(QStringLiteral("login ") + proxyName);
        return login;
    }

    std::optional<Login> login;
    std::function<void(const QString &)> onCall;
};
