#pragma once

#include <QtGlobal>

#include <optional>

// Ends a page's renderer process that no longer answers or holds too much: its page script
// cannot be interrupted from outside, and a reload would queue behind it. True when the
// process was told to end; never ends this process itself.
bool endRendererProcess(qint64 pid);

// The renderer's own memory in bytes (RendererMemoryWatch::fromProcStatus), or nothing when
// it cannot be read.
std::optional<qint64> rendererMemoryBytes(qint64 pid);
