#pragma once

#include <QString>

// Page text in the program's own places (the window title, the popup): what the page wrote,
// less the invisible format controls that would make it read otherwise there. A right-to-left
// override in the status text turned the whole title round.
namespace PageText {

// text without the characters of Unicode's format category (the bidirectional embeddings,
// overrides, isolates and marks, zero-width spaces, the word joiner, interlinear annotation,
// tag characters, the byte-order mark), except the zero-width joiner and non-joiner, which
// join emoji and shape some scripts; and without the line and paragraph separators. Control
// characters go too, but a line break (LF, CR, CR LF, VT, FF, NEL) stays as one LF and a tab
// becomes a space.
QString shown(const QString &text);
// shown, on one line: each line break a space. For the window title and the tooltip.
QString oneLine(const QString &text);

} // namespace PageText
