#pragma once

#include <QString>
#include <QtGlobal>

// The one record of settings and of the page state last seen; every window reads it.
struct AppSettings
{
    QString host;
    qint16 lastStatus = 0;
    qint16 intCheckCount = 0;
    QString lastMessage;
    QString msgRing;
    QString callRing;
    qint16 msgTime = 0;
    qint16 systemID = 0;
    QString username;
    // 0 keeps the tray icon as it is while alerts wait; anything else, or no key, marks it.
    qint16 trayAlert = 1;
    // Minutes without input before the program takes an online operator offline (the screen
    // locked or the machine going to sleep: at once); 0 turns all of it off.
    qint16 awayMinutes = 10;
};

namespace modQuorvane {
extern AppSettings appSettings;
}
using modQuorvane::appSettings;
