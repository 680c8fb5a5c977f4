#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// Replaces a file's whole content so that a crash or a full disk never leaves it truncated:
// the new content goes to a temporary file in the same folder, is flushed to the disk and
// then renamed over the old file.
namespace AtomicFile {
// beforeRename runs after the temporary file is complete; returning false abandons the write.
// An existing file keeps its mode; a new one gets newFileMode, whatever the umask.
bool replace(const QString &path, const QByteArray &content,
             const std::function<bool()> &beforeRename = {}, mode_t newFileMode = 0644);
} // namespace AtomicFile
