/*
 * Judges a stat result for a file or its folder and returns the reason others could write or
 * replace it, or empty text; the effective user and root are the only owners accepted.
 */
#include "FileOwnership.h"

#include <unistd.h>

QString whyOthersMayWrite(const struct stat &info)
{
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        // The mode is shown as four octal digits, such as 0664.
        return QStringLiteral("可被其他用户改写（权限 %1，组或其他人有写权限）")
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    const uid_t self = ::geteuid();
    if (info.st_uid != self && info.st_uid != 0) {
        return QStringLiteral(
                   "属于另一个用户（uid %1），既不是运行本服务的用户（uid %2）也不是 root")
            .arg(info.st_uid)
            .arg(self);
    }
    return {};
}

QString whyOthersMayReplace(const struct stat &folder)
{
    const uid_t self = ::geteuid();
    if (folder.st_uid != self && folder.st_uid != 0) {
        return QStringLiteral("属于另一个用户（uid %1），它可以换掉其中的文件").arg(folder.st_uid);
    }
    // A sticky folder passes even when group or others may write it.
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX)) {
        return QStringLiteral("可被其他用户写入（权限 %1，组或其他人有写权限，且没有粘滞位），"
                              "别人可以换掉其中的文件")
            .arg(folder.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}
