#pragma once

#include <QString>

namespace FileAccess {
// Whether this process may write the file or folder at path. Root passes every permission
// check, so for root the owner's write bit stands for the operator's protection; anybody
// else gets what the system allows them.
bool mayWrite(const QString &path);
} // namespace FileAccess
