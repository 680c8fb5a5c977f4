#pragma once

#include <QString>

#include <sys/stat.h>

// A file the service trusts (its accounts, its state) must not be writable by anybody but the
// service's own user and root: whoever could write it could add an operator or a session.
// Returns why the file fails that, or an empty text.
QString whyOthersMayWrite(const struct stat &info);

// The folder of such a file: whoever may create, rename or remove names in it can put a file
// of their own where the service looks. A folder others may write is safe only when it is
// sticky (as /tmp is) and the files in it are the service's own. Returns why the folder fails
// that, or an empty text.
QString whyOthersMayReplace(const struct stat &folder);
