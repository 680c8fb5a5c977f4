#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

// This process and every process it started (the browser's renderers and helpers
// included), and those they started.
inline QList<qint64> processTree()
{
    QHash<qint64, qint64> parentOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name is in parentheses and may hold blanks; fields follow its end.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf.insert(pid, fields.at(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> tree;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 p = it.key();
        int depth = 0;
        while (p != self && p > 1 && depth++ < 64)
            p = parentOf.value(p, 0);
        if (p == self)
            tree.append(it.key());
    }
    return tree;
}

// The resident memory of the process tree, in KiB. Shared pages count once per process, so
// the sum is for comparing the same tree over time, not for its true size.
inline qint64 treeResidentKiB()
{
    qint64 total = 0;
    for (const qint64 pid : processTree()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &l : status.readAll().split('\n')) {
            if (l.startsWith("VmRSS:"))
                total += l.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return total;
}
