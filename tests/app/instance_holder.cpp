// Plays one user's part in the single-instance tests. Says on its first line how it went,
// then holds what it holds until standard input closes.
//
//   instance_holder [--uid N] lock <path>|--default    first | second | failed: <why>
//   instance_holder [--uid N] plant-dir <path> <mode>  done  (a folder of that user's)
//   instance_holder [--uid N] plant-file <path> <mode> [hold]  done  (locked with hold)
//   instance_holder [--uid N] plant-link <path> <target>       done
//
// --uid (as root) becomes that user first, as another person on the machine would be.
#include "platform/InstanceGuard.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

void holdUntilStdinCloses()
{
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() >= 2 && args[0] == QLatin1String("--uid")) {
        const uid_t uid = args[1].toUInt();
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            say(QStringLiteral("cannot become user %1").arg(uid));
            return 3;
        }
        args = args.mid(2);
    }
    if (args.size() < 2)
        return 2;
    const QString what = args[0];
    const QByteArray path = args[1].toLocal8Bit();
    ::umask(0);

    if (what == QLatin1String("lock")) {
        InstanceLock lock(args[1] == QLatin1String("--default") ? InstanceLock::defaultLockPath()
                                                                : args[1]);
        if (lock.anotherInstanceRunning())
            return say(QStringLiteral("second"));
        if (!lock.failure().isEmpty())
            return say(QStringLiteral("failed: ") + lock.failure());
        say(QStringLiteral("first"));
        holdUntilStdinCloses();
        return 0;
    }
    if (args.size() < 3)
        return 2;
    if (what == QLatin1String("plant-dir")) {
        if (::mkdir(path.constData(), mode_t(args[2].toUInt(nullptr, 8))) != 0) {
            say(QStringLiteral("mkdir failed"));
            return 4;
        }
        return say(QStringLiteral("done"));
    }
    if (what == QLatin1String("plant-link")) {
        if (::symlink(args[2].toLocal8Bit().constData(), path.constData()) != 0) {
            say(QStringLiteral("symlink failed"));
            return 4;
        }
        return say(QStringLiteral("done"));
    }
    if (what == QLatin1String("plant-file")) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode_t(args[2].toUInt(nullptr, 8)));
        if (fd < 0) {
            say(QStringLiteral("open failed"));
            return 4;
        }
        const bool hold = args.size() > 3 && args[3] == QLatin1String("hold");
        if (hold && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            say(QStringLiteral("flock failed"));
            return 4;
        }
        say(QStringLiteral("done"));
        if (hold)
            holdUntilStdinCloses();
        return 0;
    }
    return 2;
}
