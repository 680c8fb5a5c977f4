#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// xdotool's answer. A window that goes while xdotool walks the tree makes it stop with an X
// error and nothing found; asking again sees the windows as they now are.
inline QString xdotool(const QStringList &args)
{
    for (int attempt = 0;; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        if (attempt < 10 && p.readAllStandardError().contains("X Error"))
            continue;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
}
