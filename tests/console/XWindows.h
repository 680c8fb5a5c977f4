#pragma once

// Windows as the X server and the window manager have them, read with the desktop's own tools
// (xprop, xwininfo, xdotool), not as Qt believes them to be.

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

namespace XWindows {

inline QString run(const QString &program, const QStringList &args)
{
    // The X tools walk the window tree and give up with BadWindow when a window goes away
    // under them, which windows of other tests and programs do all the time: ask again.
    for (int attempt = 0;; ++attempt) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(10000))
            p.kill();
        const QByteArray out = p.readAllStandardOutput();
        if (attempt < 5 && p.exitCode() != 0 && p.readAllStandardError().contains("BadWindow"))
            continue;
        return QString::fromUtf8(out).trimmed();
    }
}

inline QString hex(quint64 window)
{
    return QStringLiteral("0x") + QString::number(window, 16);
}

// The atoms of a list property such as _NET_WM_STATE, without their common prefix.
inline QStringList atoms(quint64 window, const char *property)
{
    const QString out =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), hex(window), QLatin1String(property)});
    const int equals = out.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList result;
    for (QString atom : out.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        atom = atom.trimmed();
        atom.remove(QRegularExpression(QStringLiteral("^_NET_WM_(STATE|ACTION)_")));
        result.append(atom);
    }
    return result;
}

// "Normal", "Iconic" or "Withdrawn" (no WM_STATE: the window manager does not manage it).
inline QString wmState(quint64 window)
{
    const QString out = run(QStringLiteral("xprop"),
                            {QStringLiteral("-id"), hex(window), QStringLiteral("WM_STATE")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("window state: (\\w+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("Withdrawn");
}

inline QList<quint64> rootWindows(const char *property)
{
    const QString out =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(property)});
    QList<quint64> ids;
    auto it = QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(out);
    while (it.hasNext())
        ids.append(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

inline quint64 activeWindow()
{
    const QList<quint64> ids = rootWindows("_NET_ACTIVE_WINDOW");
    return ids.isEmpty() ? 0 : ids.first();
}

// Managed windows from the bottom of the stack to the top.
inline QList<quint64> stacking()
{
    return rootWindows("_NET_CLIENT_LIST_STACKING");
}

inline bool isViewable(quint64 window)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)})
        .contains(QLatin1String("Map State: IsViewable"));
}

// Mapped, not minimised, the active window, and above the other windows given.
inline bool inFront(quint64 window, const QList<quint64> &others = {})
{
    if (!isViewable(window) || wmState(window) != QLatin1String("Normal") ||
        atoms(window, "_NET_WM_STATE").contains(QLatin1String("HIDDEN")) ||
        activeWindow() != window)
        return false;
    const QList<quint64> stack = stacking();
    for (quint64 other : others) {
        if (stack.indexOf(other) > stack.indexOf(window))
            return false;
    }
    return true;
}

// The client area in root coordinates, as the X server has it.
inline QRect clientRect(quint64 window)
{
    const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex(window)});
    const auto number = [&out](const char *label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

// The window with the frame the window manager drew around it.
inline QRect frameRect(quint64 window)
{
    const QStringList extents = atoms(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    if (extents.size() != 4)
        return {};
    return clientRect(window).adjusted(-extents[0].toInt(), -extents[2].toInt(), extents[1].toInt(),
                                       extents[3].toInt());
}

// A minimise request as the frame's button or a taskbar makes it (WM_CHANGE_STATE).
inline void minimise(quint64 window)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), hex(window)});
}

inline void click(const QPoint &at, int button)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QString::number(button)});
}

// Drags with the mouse, as a person moves a window by its title bar.
inline void drag(const QPoint &from, const QPoint &to)
{
    const QString sleep = QStringLiteral("0.2");
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                    QString::number(from.x()),
                                    QString::number(from.y()),
                                    QStringLiteral("sleep"),
                                    sleep,
                                    QStringLiteral("mousedown"),
                                    QStringLiteral("1"),
                                    QStringLiteral("sleep"),
                                    sleep,
                                    QStringLiteral("mousemove"),
                                    QString::number((from.x() + to.x()) / 2),
                                    QString::number((from.y() + to.y()) / 2),
                                    QStringLiteral("sleep"),
                                    sleep,
                                    QStringLiteral("mousemove"),
                                    QString::number(to.x()),
                                    QString::number(to.y()),
                                    QStringLiteral("sleep"),
                                    sleep,
                                    QStringLiteral("mouseup"),
                                    QStringLiteral("1")});
}

inline qint64 pidOf(quint64 window)
{
    const QString out =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), QString::number(window)});
    bool ok = false;
    const qint64 pid = out.toLongLong(&ok);
    return ok ? pid : -1;
}

inline QList<quint64> children(quint64 window)
{
    const QString out = run(QStringLiteral("xwininfo"),
                            {QStringLiteral("-children"), QStringLiteral("-id"), hex(window)});
    QList<quint64> ids;
    const QStringList lines = out.split(QLatin1Char('\n'));
    bool listing = false;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String(" child")) && line.trimmed().endsWith(QLatin1Char(':'))) {
            listing = true;
            continue;
        }
        if (!listing)
            continue;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\s+(0x[0-9a-fA-F]+)")).match(line);
        if (m.hasMatch())
            ids.append(m.captured(1).toULongLong(nullptr, 16));
    }
    return ids;
}

// The tray host's top windows (the test desktop runs trayer).
inline QList<quint64> trayHosts()
{
    QList<quint64> ids;
    const QString out =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
    for (const QString &id : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids.append(id.toULongLong());
    return ids;
}

// The icons of one process docked in the tray host and shown there.
inline QList<quint64> dockedIcons(qint64 pid)
{
    QList<quint64> found;
    QList<quint64> pending = trayHosts();
    // The host embeds each icon a few levels down; its own windows are few.
    for (int level = 0; level < 6 && !pending.isEmpty(); ++level) {
        QList<quint64> next;
        for (quint64 window : pending) {
            for (quint64 child : children(window)) {
                if (pidOf(child) == pid) {
                    if (isViewable(child))
                        found.append(child);
                } else {
                    next.append(child);
                }
            }
        }
        pending = next;
    }
    return found;
}

} // namespace XWindows
