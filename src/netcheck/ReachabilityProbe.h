#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QVariant>

struct AppSettings;
class IEcho;
class IMessageBoxes;
class IProcessControl;
class IResolver;
class ISocketLibrary;

// One check that the service host can be reached: resolve its name, accept only a first
// address from the built-in list, then send it one echo. The name lookup and the echo block,
// so they run on a worker thread; everything else (socket library, boxes, the decision and
// finished) happens on the probe's own thread, one step after the other.
//
// finished carries the number 0 (an int) on success, otherwise the failure text to show.
class ReachabilityProbe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReachabilityProbe)

public:
    ReachabilityProbe(ISocketLibrary &sockets, IResolver &resolver, IEcho &echo,
                      IMessageBoxes &boxes, IProcessControl &process, const AppSettings &settings,
                      QObject *parent = nullptr);
    ~ReachabilityProbe() override;

    // Starts one check. Returns false, and starts nothing, while a check is still running
    // or once the probe has ended the process.
    bool start();
    bool isRunning() const { return m_running; }

signals:
    void finished(const QVariant &result);

private:
    void onLookupFinished();
    void onEchoFinished();
    void finish(const QVariant &result);

    ISocketLibrary &m_sockets;
    IResolver &m_resolver;
    IEcho &m_echo;
    IMessageBoxes &m_boxes;
    IProcessControl &m_process;
    const AppSettings &m_settings;
    QFutureWatcher<QString> m_lookupWatcher;
    QFutureWatcher<qint32> m_echoWatcher;
    bool m_running = false;
    bool m_processEnded = false;
};
