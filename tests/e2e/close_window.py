#!/usr/bin/python3
"""Closes OBS's main window the way its close button does.

  close_window.py [--wait SECONDS] PID

Finds the mapped top-level window on $DISPLAY whose name begins with "OBS "
and, where the window names its process (_NET_WM_PID), belongs to PID; sends
it a WM_DELETE_WINDOW client message, as a window manager does for the close
button. Prints the window's id and name. Exit 1 when no such window appeared
within the wait (default 10 s), or when more than one matches.
"""

import sys
import time

from Xlib import X, Xatom, display, error
from Xlib.protocol import event


def window_name(d, w):
    utf8 = d.intern_atom("UTF8_STRING")
    prop = w.get_full_property(d.intern_atom("_NET_WM_NAME"), utf8)
    if prop is not None and prop.value:
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    name = w.get_wm_name()
    if isinstance(name, bytes):
        return name.decode("latin-1")
    return name or ""


def window_pid(d, w):
    prop = w.get_full_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
    return int(prop.value[0]) if prop is not None and len(prop.value) else None


def candidates(d, pid):
    found = []
    # Without a window manager Qt's top-level windows are the root's children.
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            name = window_name(d, w)
            if not name.startswith("OBS "):
                continue
            owner = window_pid(d, w)
            if owner is not None and owner != pid:
                continue
            found.append((w, name))
        except error.XError:
            continue  # the window went away while we looked
    return found


def mapped(d):
    out = []
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state == X.IsViewable:
                out.append((window_name(d, w), window_pid(d, w)))
        except error.XError:
            continue
    return out


def main(argv):
    wait = 10.0
    if len(argv) == 3 and argv[0] == "--wait":
        wait, argv = float(argv[1]), argv[2:]
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    pid = int(argv[0])
    d = display.Display()
    deadline = time.monotonic() + wait
    while True:
        found = candidates(d, pid)
        if found or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    if len(found) != 1:
        sys.stderr.write("close_window: %d mapped windows named \"OBS ...\" of process %d: %s; "
                         "all mapped windows (name, process): %s\n"
                         % (len(found), pid, [n for _, n in found], mapped(d)))
        return 1
    w, name = found[0]
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=w, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(message, event_mask=X.NoEventMask)
    d.sync()
    print("0x%x %s" % (w.id, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
