#pragma once

#include <QString>

#include <sys/stat.h>

// A file the service trusts (its accounts, its state) must not be writable by anybody but the
// service's own user and root: whoever could write it could add an operator or a session.
// Returns why the file fails that, or an empty text.
QString whyOthersMayWrite(const struct stat &info);
