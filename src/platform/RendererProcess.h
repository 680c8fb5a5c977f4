#pragma once

#include <QtGlobal>

// Ends a page's renderer process that no longer answers: its page script cannot be
// interrupted from outside, and a reload would queue behind it. True when the process was
// told to end; never ends this process itself.
bool endRendererProcess(qint64 pid);
