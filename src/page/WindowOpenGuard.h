#pragma once

#include <QString>

// window.open without the operator's click is refused in the page itself, in each of its
// frames. The engine would refuse it too, but only after a message to the program's side
// for every call, and what each such call leaves there is never given back: a page that
// opens windows without end would grow the program for as long as it runs. A call that
// comes with the operator's click goes on as before, so their links still open.
class WindowOpenGuard final
{
public:
    // Run in the page's own world at document creation, before any page script, in every
    // frame: its window.open is replaced for good (the page can neither undo nor reach the
    // engine's), and so is that of each frame the page makes before the frame's own runs.
    static QString installScript();
};
