"""Finds a top-level X11 window by name and reports its size, or asks it to close as a window
manager's close button would (WM_DELETE_WINDOW). Uses only libX11 through ctypes.

Usage: x11_window.py atoms | size NAME | close NAME | wait NAME SECONDS [WIDTH]
                     | hover NAME X Y SECONDS LEFT TOP RIGHT BOTTOM
       (exit 1 when no such window is found, or "hover" sees nothing appear)

"wait" polls until a window of that name is shown (mapped and viewable), and WIDTH pixels wide
if given, at most SECONDS, and prints its id and size ("ID WIDTHxHEIGHT").

"hover" moves the pointer to (X, Y) in the window and polls, at most SECONDS, until pixels change
outside the hovered control (LEFT, TOP, RIGHT, BOTTOM, window pixels) compared with the window
before the move; it prints the bounds of that change ("WIDTHxHEIGHT+X+Y"): a tooltip. The
window must be still before the move.

"atoms" creates the two atoms of the close request. JUCE looks them up once, when it starts, and
only if they exist, which on a bare X server (no window manager) they do not; run it first, on
a server that keeps its atoms (Xvfb -noreset).
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_char_p), ("encoding", Atom), ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p), ("spare", ctypes.c_char * 64)]


IS_VIEWABLE = 2


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWMName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(TextProperty)]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]
x11.XFlush.argtypes = [ctypes.c_void_p]


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


x11.XGetImage.restype = ctypes.POINTER(Image)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                             ctypes.c_uint, ctypes.c_int, ctypes.c_int]
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2

# A window may vanish between listing and asking about it; that error only means "not found".
ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ErrorHandler(lambda display, error: 0)
x11.XSetErrorHandler.argtypes = [ErrorHandler]
x11.XSetErrorHandler(ignore_errors)


def shown(display, window, width):
    attributes = Attributes()
    return (x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and attributes.map_state == IS_VIEWABLE
            and width in (None, attributes.width))


def find(display, window, name, shown_only=False, width=None):
    # The name may be UTF-8 (JUCE sets it so), which XFetchName does not return.
    title = TextProperty()
    if x11.XGetWMName(display, window, ctypes.byref(title)) and title.value == name:
        if not shown_only or shown(display, window, width):
            return window
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
        return None
    for i in range(count.value):
        found = find(display, children[i], name, shown_only, width)
        if found:
            return found
    return None


def grab(display, window, width, height):
    """The window's pixels, one row of bytes after another."""
    image = x11.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    row = image.contents.bytes_per_line
    return row, ctypes.string_at(image.contents.data, row * height)


def changed_bounds(before, after, width, height, excluded):
    """Bounds of the pixels that differ, outside the excluded rectangle, or None."""
    row, first = before
    _, second = after
    left, top, right, bottom = excluded
    found = None
    for y in range(height):
        a, b = first[y * row:y * row + 4 * width], second[y * row:y * row + 4 * width]
        if a == b:
            continue
        for x in range(width):
            if a[4 * x:4 * x + 3] != b[4 * x:4 * x + 3] and not (left <= x < right and top <= y < bottom):
                found = (x, y, x, y) if found is None else (min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y))
    return found


def still(display, window, width, height, excluded, deadline):
    """The window's pixels once two grabs 0.3 s apart agree on them (outside the excluded area).
    Longer than JUCE's tooltip timer (123 ms), so a tip about to hide is not taken as still."""
    last = grab(display, window, width, height)
    while time.monotonic() < deadline:
        time.sleep(0.3)
        current = grab(display, window, width, height)
        if changed_bounds(last, current, width, height, excluded) is None:
            return current
        last = current
    return None


def hover(display, window, x, y, seconds, excluded):
    attributes = Attributes()
    x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))
    width, height = attributes.width, attributes.height
    deadline = time.monotonic() + seconds
    before = still(display, window, width, height, (0, 0, 0, 0), deadline)
    x11.XWarpPointer(display, 0, window, 0, 0, 0, 0, x, y)
    x11.XFlush(display)
    while before and time.monotonic() < deadline:
        shown = still(display, window, width, height, excluded, deadline)
        bounds = shown and changed_bounds(before, shown, width, height, excluded)
        if bounds:
            print(f"{bounds[2] - bounds[0] + 1}x{bounds[3] - bounds[1] + 1}+{bounds[0]}+{bounds[1]}")
            return 0
    print("nothing appeared")
    return 1


def main():
    action = sys.argv[1]
    name = sys.argv[2].encode() if len(sys.argv) > 2 else b""
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display")
        return 1
    if action == "atoms":
        for atom in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW"):
            x11.XInternAtom(display, atom, 0)
        x11.XFlush(display)
        return 0
    root = x11.XDefaultRootWindow(display)
    if action == "wait":
        deadline = time.monotonic() + float(sys.argv[3])
        width = int(sys.argv[4]) if len(sys.argv) > 4 else None
        while not (window := find(display, root, name, True, width)) and time.monotonic() < deadline:
            time.sleep(0.1)
    else:
        window = find(display, root, name)
    if not window:
        print("no window named", sys.argv[2])
        return 1
    if action == "hover":
        x, y, seconds = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        return hover(display, window, x, y, seconds, tuple(int(v) for v in sys.argv[6:10]))
    if action in ("size", "wait"):
        attributes = Attributes()
        x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))
        print(f"{window} " if action == "wait" else "", f"{attributes.width}x{attributes.height}", sep="")
    else:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    return 0


sys.exit(main())
