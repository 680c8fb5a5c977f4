#pragma once

#include "away/AwaySources.h"

#include <QSocketNotifier>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

// The X server's idle counter (XSync IDLETIME), watched by an alarm on a connection of its own:
// the server says when the desktop has been idle long enough and when input comes back.
class XSyncIdle final : public IIdleSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(XSyncIdle)

public:
    // display: as DISPLAY names it; empty for DISPLAY itself.
    explicit XSyncIdle(const QByteArray &display = QByteArray(), QObject *parent = nullptr);
    ~XSyncIdle() override;

    bool watch(qint64 idleMs) override;
    QString serviceName() const override { return QStringLiteral("X IDLETIME"); }

private:
    void onReadable();
    // Arms the alarm for the idle threshold, or for the first input after it.
    void arm(bool forInput);

    QByteArray m_display;
    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    uint32_t m_counter = 0;
    uint32_t m_alarm = 0;
    uint8_t m_firstEvent = 0;
    qint64 m_idleMs = 0;
    bool m_idle = false;
};
