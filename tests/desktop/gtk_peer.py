#!/usr/bin/python3
"""A GTK 3 window on the other side of the clipboard, driven by desktop_test.sh.

    gtk_peer.py copy TEXT WHEN     puts TEXT on the clipboard, and again on every key press
    gtk_peer.py paste WHEN         asks the clipboard for its text, and again every 200 ms
    gtk_peer.py owner SELECTION    prints the window that owns SELECTION, in hex (0x0 for none)

WHEN says when it first acts: "key" (a key press), "active" (half a second after the window has
the focus, as a user would act) or "now" (once the window is shown). Lines on standard output:
"active" whenever the window gets the focus, "copied" after each copy, and "pasted HEX" (the
text's UTF-8 bytes in hex) or "pasted none" after each paste. It runs until it is ended.
"""

import ctypes
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def selection_owner(selection):
    # GDK names only its own windows as a selection's owner, so Xlib is asked directly.
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    atom = xlib.XInternAtom(display, selection.encode(), 0)
    return xlib.XGetSelectionOwner(display, atom)


def main():
    verb = sys.argv[1]
    if verb == "owner":
        say(hex(selection_owner(sys.argv[2])))
        return
    when = sys.argv[-1]
    text = sys.argv[2] if verb == "copy" else None
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    window = Gtk.Window(title="tavclip peer")
    window.set_default_size(200, 100)
    window.connect("destroy", Gtk.main_quit)
    begun = [False]
    scheduled = [False]

    def pasted(_clipboard, received):
        say("pasted " + (received.encode().hex() if received is not None else "none"))

    def paste():
        clipboard.request_text(pasted)
        return GLib.SOURCE_CONTINUE

    def act():
        if verb == "copy":
            # On Wayland the copy carries the serial of the last input event, which the
            # compositor checks, as it would a user's Ctrl+C.
            clipboard.set_text(text, -1)
            say("copied")
        elif not begun[0]:
            paste()
            GLib.timeout_add(200, paste)
        begun[0] = True
        return GLib.SOURCE_REMOVE

    def key_pressed(_window, _event):
        if when == "key":
            act()
        return True

    def focus_changed(_window, _param):
        if not window.is_active():
            return
        say("active")
        if when == "active" and not scheduled[0]:
            scheduled[0] = True
            GLib.timeout_add(500, act)

    window.connect("key-press-event", key_pressed)
    window.connect("notify::is-active", focus_changed)
    window.show_all()
    if when == "now":
        GLib.idle_add(act)
    Gtk.main()


main()
