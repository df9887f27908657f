#!/usr/bin/env python3
"""x_close.py WINDOW_ID: asks an X window to close as a window manager does when
the user presses its close button (a WM_PROTOCOLS client message carrying
WM_DELETE_WINDOW), for tests that run without a window manager. Uses libX11
through ctypes (standard library only)."""
import ctypes
import ctypes.util
import sys

CLIENT_MESSAGE = 33


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main():
    window = int(sys.argv[1], 0)
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x_close: cannot open the display")
    event = XEvent()
    m = event.xclient
    m.type = CLIENT_MESSAGE
    m.window = window
    m.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    m.format = 32
    m.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    m.l[1] = 0  # CurrentTime
    if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
        sys.exit("x_close: the message could not be sent")
    x.XSync(display, 0)


if __name__ == "__main__":
    main()
