/*
 * Watches the X server's IDLETIME counter through the SYNC extension on a connection of its own.
 * watch connects, initialises SYNC, finds the counter by name and creates one alarm at the
 * threshold. A socket notifier then calls onReadable, which drains the events, judges idleness
 * from each alarm's counter value and rearms the same alarm for the opposite crossing. The
 * destructor stops the notifier before it destroys the alarm and closes the connection.
 */
#include "away/x11/XSyncIdle.h"

#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
// libxcb hands out replies and events allocated with malloc; this deleter lets unique_ptr free
// them.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The value is split into a signed high word and an unsigned low word: 300000 gives hi 0, lo
// 300000, and 2^32+5 gives hi 1, lo 5.
xcb_sync_int64_t syncValue(qint64 value)
{
    xcb_sync_int64_t out;
    out.hi = int32_t(value >> 32);
    out.lo = uint32_t(value & 0xffffffffu);
    return out;
}

qint64 plainValue(const xcb_sync_int64_t &value)
{
    return (qint64(value.hi) << 32) | qint64(value.lo);
}
} // namespace

XSyncIdle::XSyncIdle(const QByteArray &display, QObject *parent)
    : IIdleSource(parent), m_display(display)
{}

XSyncIdle::~XSyncIdle()
{
    // The notifier goes first so its descriptor is no longer watched once xcb_disconnect closes
    // it.
    m_notifier.reset();
    if (m_connection) {
        if (m_alarm)
            xcb_sync_destroy_alarm(m_connection, m_alarm);
        xcb_disconnect(m_connection);
    }
}

bool XSyncIdle::watch(qint64 idleMs)
{
    // The floor of 1 keeps the input alarm's bound, m_idleMs - 1, at 0 or above.
    m_idleMs = qMax<qint64>(1, idleMs);
    // An empty display passes nullptr, and xcb then reads DISPLAY.
    m_connection = xcb_connect(m_display.isEmpty() ? nullptr : m_display.constData(), nullptr);
    // xcb_connect returns a connection object even on failure; the destructor disconnects it
    // either way.
    if (xcb_connection_has_error(m_connection))
        return false;
    const xcb_query_extension_reply_t *extension =
        xcb_get_extension_data(m_connection, &xcb_sync_id);
    if (!extension || !extension->present)
        return false;
    // SYNC's event codes are numbered from the extension's first event.
    m_firstEvent = extension->first_event;
    const ReplyPtr<xcb_sync_initialize_reply_t> initialized(
        xcb_sync_initialize_reply(m_connection, xcb_sync_initialize(m_connection, 3, 1), nullptr));
    if (!initialized)
        return false;

    const ReplyPtr<xcb_sync_list_system_counters_reply_t> counters(
        xcb_sync_list_system_counters_reply(m_connection,
                                            xcb_sync_list_system_counters(m_connection), nullptr));
    if (!counters)
        return false;
    // Read by hand: libxcb's iterator over the counters steps wrongly over their padding and
    // cuts the names. Each is a counter, a 64-bit resolution, a name length and the name,
    // padded to 4 bytes.
    const auto *entry = reinterpret_cast<const unsigned char *>(counters.get() + 1);
    // The reply's length counts 4-byte units beyond the 32-byte fixed header.
    const auto *end =
        reinterpret_cast<const unsigned char *>(counters.get()) + 32 + counters->length * 4u;
    // Each entry needs its 14 fixed bytes in bounds before anything is read from it.
    for (uint32_t n = 0; n < counters->counters_len && entry + 14 <= end; ++n) {
        uint32_t counter = 0;
        uint16_t length = 0;
        std::memcpy(&counter, entry, 4);
        // The name length sits at offset 12, after the 4-byte counter and the 8-byte resolution.
        std::memcpy(&length, entry + 12, 2);
        if (entry + 14 + length > end)
            break;
        if (length == 8 && std::memcmp(entry + 14, "IDLETIME", 8) == 0) {
            m_counter = counter;
            break;
        }
        // The step is 14 + length rounded up to 4: a length of 8 gives 22, which steps 24.
        entry += (14u + length + 3u) & ~3u;
    }
    if (!m_counter)
        return false;

    m_alarm = xcb_generate_id(m_connection);
    // The alarm fires when the counter is at or above m_idleMs. A delta of 0 leaves the alarm
    // where it is after firing, so arm sets it each time.
    xcb_sync_create_alarm_value_list_t values{};
    values.counter = m_counter;
    values.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
    values.value = syncValue(m_idleMs);
    values.testType = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
    values.delta = syncValue(0);
    values.events = 1;
    const xcb_void_cookie_t made = xcb_sync_create_alarm_aux_checked(
        m_connection, m_alarm,
        XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE |
            XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
        &values);
    // On error the alarm id is cleared so the destructor does not destroy an alarm that was never
    // made.
    if (const ReplyPtr<xcb_generic_error_t> error{xcb_request_check(m_connection, made)}) {
        m_alarm = 0;
        return false;
    }

    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                   QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XSyncIdle::onReadable);
    // An alarm already true fires at once; its event may have come in with the replies.
    onReadable();
    return true;
}

void XSyncIdle::arm(bool forInput)
{
    xcb_sync_change_alarm_value_list_t values{};
    // Input sets the counter back to 0, below the threshold.
    values.value = syncValue(forInput ? m_idleMs - 1 : m_idleMs);
    values.testType =
        forInput ? XCB_SYNC_TESTTYPE_NEGATIVE_COMPARISON : XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
    values.events = 1;
    xcb_sync_change_alarm_aux(m_connection, m_alarm,
                              XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_EVENTS,
                              &values);
    // No reply is awaited here, so the flush sends the request out of the buffer.
    xcb_flush(m_connection);
}

void XSyncIdle::onReadable()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
        const ReplyPtr<xcb_generic_event_t> event(raw);
        // The high bit is masked off because it marks events sent with SendEvent.
        if ((event->response_type & 0x7f) != m_firstEvent + XCB_SYNC_ALARM_NOTIFY)
            continue;
        const auto *notify = reinterpret_cast<const xcb_sync_alarm_notify_event_t *>(raw);
        if (notify->alarm != m_alarm)
            continue;
        // The counter's value says which way it went, whatever alarm was armed when it fired.
        const bool idle = plainValue(notify->counter_value) >= m_idleMs;
        // The alarm is rearmed on each of its notifies, even when m_idle does not change.
        arm(idle);
        if (idle != m_idle) {
            m_idle = idle;
            emit idleChanged(idle);
        }
    }
    // The server went away: no more idle news, and nothing to read.
    if (xcb_connection_has_error(m_connection) && m_notifier)
        m_notifier->setEnabled(false);
}
