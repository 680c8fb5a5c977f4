#pragma once

#include "console/StatusTick.h"

#include <QObject>
#include <QPointer>

#include <functional>

class frmMain;
struct AppSettings;

// The once-a-second status poll: on each tick of the console's Timer1 it reads the page
// once, lets StatusTick decide, and carries the decision out on the console window, the
// settings record, the player and the popup. It also makes a call sound repeat, and brings
// the console up before the page shows a dialog of its own.
class StatusPoll final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusPoll)

public:
    // console's view, player and window stay its own; settings is the shared record whose
    // lastStatus and lastMessage this poll alone writes. consoleShown tells whether the
    // operator can see the console; showPopup is the popup's show operation (it loads the
    // popup with lastMessage unless it is already loaded).
    StatusPoll(frmMain &console, AppSettings &settings, std::function<bool()> consoleShown,
               std::function<void()> showPopup, QObject *parent = nullptr);

    // True while a page read is under way; ticks meanwhile only see to the menu.
    bool isReading() const { return m_reading; }

signals:
    // After a tick's decision was carried out: the status it stored, then the alert it
    // raised. consoleShown tells whether the message came up on the console itself rather
    // than in the popup.
    void statusStored(qint16 status);
    void messageAlert(bool consoleShown);
    void callAlert();
    // Each answered read: the title of the page shown, and whether the document that answered
    // is the service's own (not given up, of its origin).
    void pageRead(const QString &locationName, bool serviceDocument);
    // Each read of the service's console page: the operator's own status as the page names it
    // (its i as text; empty when it names none), before that read's pageRead.
    void operatorStatusRead(const QString &text);

private:
    void onTick();
    void onSnapshot(const PageSnapshot &page);
    void apply(const StatusTick::Output &out);
    void onMediaChange();

    frmMain &m_console;
    AppSettings &m_settings;
    std::function<bool()> m_consoleShown;
    std::function<void()> m_showPopup;
    bool m_reading = false;
    PageValue m_lastMessageRead;
};
