/*
 * Keeps two alert flags behind one tray mark. Each setter goes through change, which reports
 * whether the combined mark flipped, not whether the flag itself did.
 */
#include "console/AlertMark.h"

bool AlertMark::change(bool &flag, bool value)
{
    const bool before = marked();
    flag = value;
    return marked() != before;
}

bool AlertMark::messageAlert(bool consoleShown)
{
    return consoleShown ? false : change(m_message, true);
}

bool AlertMark::callAlert()
{
    return change(m_call, true);
}

bool AlertMark::statusStored(qint16 status)
{
    // Status 2 or any status other than 0 or 3 leaves the call flag as it is.
    return status == 3 || status == 0 ? change(m_call, false) : false;
}

bool AlertMark::consoleShown()
{
    return change(m_message, false);
}
