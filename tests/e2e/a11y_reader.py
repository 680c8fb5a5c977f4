#!/usr/bin/python3
"""What a screen reader sees of one program on the accessibility bus (AT-SPI, pyatspi).

  a11y_reader.py tree PID            one JSON line per object of the program's windows
  a11y_reader.py listen PID FILE     the events readers speak on, one JSON line each, until
                                     ended; FILE gets "ready" first once the listener is on

Each line holds the role and name as a reader has them, the description, the states that
matter to one (showing, focusable, focused), the depth, and text where the object has it.
"""
import json
import signal
import sys

import pyatspi
from gi.repository import GLib

# Events a reader speaks on for a program that does not take the focus: Orca speaks a
# notification when it starts showing, an alert or dialog when its window is activated.
EVENTS = ["object:state-changed:showing", "window:activate", "object:state-changed:focused"]
MAX_NODES = 5000
MAX_TEXT = 400


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def text_of(obj):
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    except Exception:
        return None
    try:
        return text.getText(0, min(text.characterCount, MAX_TEXT))
    except Exception:
        return None


def describe(obj):
    states = obj.getState()
    entry = {
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
    }
    text = text_of(obj)
    if text:
        entry["text"] = text
    return entry


def labels_under(obj, depth=0):
    """The label texts under obj, as Orca reads a notification's content."""
    found = []
    if depth > 6:
        return found
    for child in obj:
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_LABEL and child.name:
            found.append(child.name)
        found.extend(labels_under(child, depth + 1))
    return found


def tree(pid):
    app = app_of(pid)
    if app is None:
        print(f"no program with pid {pid} on the accessibility bus", file=sys.stderr)
        return 1
    count = 0
    stack = [(app, 0)]
    while stack and count < MAX_NODES:
        obj, depth = stack.pop()
        if obj is None:
            continue
        try:
            entry = describe(obj)
        except Exception:
            continue
        entry["depth"] = depth
        print(json.dumps(entry, ensure_ascii=False))
        count += 1
        # A list's entries are Qt's own; its role, name and value are what matters here.
        if obj.getRole() == pyatspi.ROLE_COMBO_BOX:
            continue
        try:
            children = [obj.getChildAtIndex(i) for i in range(obj.childCount)]
        except Exception:
            continue
        stack.extend((child, depth + 1) for child in reversed(children))
    return 0


def listen(pid, path):
    out = open(path, "a", buffering=1, encoding="utf-8")

    def on_event(event):
        try:
            source = event.source
            if source is None or source.getApplication().get_process_id() != pid:
                return
            entry = describe(source)
            entry["event"] = event.type
            entry["detail1"] = event.detail1
            if source.getRole() in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
                entry["labels"] = labels_under(source)
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        except Exception as error:  # an object gone while it was read
            out.write(json.dumps({"event": event.type, "error": str(error)}) + "\n")

    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM,
                         lambda: pyatspi.Registry.stop() or False)
    out.write("ready\n")
    pyatspi.Registry.start()
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "tree":
        return tree(int(argv[2]))
    if len(argv) >= 4 and argv[1] == "listen":
        return listen(int(argv[2]), argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
