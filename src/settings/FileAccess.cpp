/*
 * For root, stat's owner write bit decides. Anyone else asks faccessat with AT_EACCESS, which
 * checks the effective rather than the real IDs.
 */
#include "settings/FileAccess.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

bool mayWrite(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::geteuid() == 0) {
        struct stat st = {};
        return ::stat(name.constData(), &st) == 0 && (st.st_mode & S_IWUSR);
    }
    return ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
}

} // namespace FileAccess
