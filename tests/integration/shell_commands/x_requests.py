#!/usr/bin/env python3
"""Prints the window-state requests that X clients send to the root window, one
JSON line each, as a window manager would receive them:
  {"window": 4194333, "type": "_NET_WM_STATE", "action": 1, "atoms": ["_NET_WM_STATE_ABOVE"]}
  {"window": 4194333, "type": "WM_CHANGE_STATE", "state": 3}
Without a window manager that acts on them these requests are the only trace of
"stay on top", "maximize" and "minimize". Uses libX11 through ctypes (standard
library only). Runs until killed; each line is flushed."""
import ctypes
import ctypes.util
import json
import sys

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XGetAtomName.restype = ctypes.c_char_p
    x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x_requests: cannot open the display")
    x.XSelectInput(display, x.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x.XFlush(display)
    # Tells the test that the watch is in place.
    print(json.dumps({"ready": True}), flush=True)

    def name(atom):
        return x.XGetAtomName(display, atom).decode() if atom else None

    event = XEvent()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != CLIENT_MESSAGE:
            continue
        m = event.xclient
        kind = name(m.message_type)
        line = {"window": m.window, "type": kind}
        if kind == "_NET_WM_STATE":
            line["action"] = m.l[0]  # 0 remove, 1 add, 2 toggle
            line["atoms"] = [name(a) for a in (m.l[1], m.l[2]) if a]
        elif kind == "WM_CHANGE_STATE":
            line["state"] = m.l[0]  # 3: iconic
        else:
            continue
        print(json.dumps(line), flush=True)


if __name__ == "__main__":
    main()
