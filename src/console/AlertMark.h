#pragma once

#include <QtGlobal>

// Whether the tray icon carries the mark of an alert the operator has not seen: a visitor
// message from its alert until the console is shown, a call from its alert until the status
// turns 3 (connected) or 0 (nothing pending). Each call returns whether the mark changed.
class AlertMark final
{
public:
    // The poll's message alert; consoleShown as the poll saw it. A message alerted on a shown
    // console is already seen.
    bool messageAlert(bool consoleShown);
    bool callAlert();
    // The status the poll has just stored.
    bool statusStored(qint16 status);
    bool consoleShown();

    bool marked() const { return m_message || m_call; }

private:
    bool change(bool &flag, bool value);

    bool m_message = false;
    bool m_call = false;
};
