#!/usr/bin/env python3
"""Works the running wizard from outside its process, as a user at the keyboard would.

It talks to the X server only (Xlib and its test extension through ctypes): it finds the
wizard's window by its title, types the company name, moves on with the buttons'
mnemonics and ends with Finish. Each wait polls the window titles and names what it waited
for when it runs out.

    drive_wizard.py --company NAME [--product TEXT] [--prefs FILE] [--pid PID] [--timeout S]
                    [--expect-issues]

--prefs names the wizard's preferences file: the download page and the end page share one
title, so the end of the download is read from the stored state there. --pid names the
wizard's process (or one it runs below): other windows on the display are then left alone,
and any other window of the wizard (a message box) ends the drive with its title.
--expect-issues: the checks are to find issues; the drive waits for the issues page and
cancels the wizard there (Escape).
Exit status 0 when the wizard closed after Finish (or that cancel), 1 with a message otherwise.
"""
import argparse
import ast
import ctypes
import ctypes.util
import sys
import time

TITLE_PREFIX = "Groundwork - "


class DriveError(Exception):
    pass


def _lib(name):
    path = ctypes.util.find_library(name)
    if not path:
        raise DriveError("lib%s is not installed" % name)
    return ctypes.CDLL(path)


Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
# Windows go away between listing and asking; Xlib's own handler would end this process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class Display:
    def __init__(self):
        x = self.x = _lib("X11")
        t = self.t = _lib("Xtst")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                                 ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = Atom
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                         Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(Window)]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
        x.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeycodeToKeysym.restype = ctypes.c_ulong
        x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
        x.XSetErrorHandler(_ERROR_HANDLER)
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise DriveError("cannot open the display (DISPLAY is not set or not reachable)")
        self.root = x.XDefaultRootWindow(self.d)
        self.utf8 = x.XInternAtom(self.d, b"UTF8_STRING", 0)
        self.net_wm_name = x.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        self.wm_name = x.XInternAtom(self.d, b"WM_NAME", 0)
        self.net_wm_pid = x.XInternAtom(self.d, b"_NET_WM_PID", 0)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def children(self, window):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def _property(self, window, name, kind, fmt_wanted=8):
        actual, fmt = Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, window, name, 0, 4096, 0, kind, ctypes.byref(actual),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if fmt.value != fmt_wanted or not count.value:
                return None
            if fmt_wanted == 32:  # Xlib hands 32-bit items as longs
                return ctypes.cast(data.value, ctypes.POINTER(ctypes.c_long))[0]
            return ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        finally:
            self.x.XFree(data)

    def title(self, window):
        t = self._property(window, self.net_wm_name, self.utf8)
        return t if t is not None else self._property(window, self.wm_name, 31)  # XA_STRING

    def pid(self, window):
        return self._property(window, self.net_wm_pid, 6, 32)  # XA_CARDINAL

    def viewable(self, window):
        a = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.d, window, ctypes.byref(a)):
            return None
        return a if a.map_state == IS_VIEWABLE else None

    def toplevels(self, owner=None):
        """(window, title) of the viewable top-level windows that carry a title; with `owner`,
        only those of processes for which owner(pid) holds."""
        out = []
        for w in self.children(self.root):
            if self.viewable(w) is None:
                continue
            t = self.title(w)
            if t is not None and (owner is None or owner(self.pid(w))):
                out.append((w, t))
        return out

    def centre(self, window):
        a = self.viewable(window)
        if a is None:
            raise DriveError("the wizard's window went away")
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        self.x.XTranslateCoordinates(self.d, window, self.root, a.width // 2, a.height // 2, ctypes.byref(x),
                                     ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value

    def focus(self, window):
        # Under a bare X server no window manager hands out the focus: the window is raised,
        # the pointer put over it and the focus given to it here.
        x, y = self.centre(window)
        self.x.XRaiseWindow(self.d, window)
        self.t.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x.XSetInputFocus(self.d, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        self.x.XSync(self.d, 0)

    def _keycode(self, keysym):
        code = self.x.XKeysymToKeycode(self.d, keysym)
        if not code:
            raise DriveError("no key for keysym 0x%x" % keysym)
        return code, self.x.XKeycodeToKeysym(self.d, code, 0) != keysym

    def _stroke(self, keysym, modifiers=()):
        held = [self._keycode(self.x.XStringToKeysym(m.encode()))[0] for m in modifiers]
        code, shift = self._keycode(keysym)
        if shift:
            held.append(self._keycode(self.x.XStringToKeysym(b"Shift_L"))[0])
        for m in held:
            self.t.XTestFakeKeyEvent(self.d, m, 1, 0)
        self.t.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.t.XTestFakeKeyEvent(self.d, code, 0, 0)
        for m in reversed(held):
            self.t.XTestFakeKeyEvent(self.d, m, 0, 0)
        self.x.XSync(self.d, 0)

    def key(self, name, *modifiers):
        """Presses and releases a key given by its keysym name, with modifiers held."""
        self._stroke(self.x.XStringToKeysym(name.encode()), modifiers)

    def type_text(self, text):
        for c in text:
            if not (0x20 <= ord(c) < 0x7f):
                raise DriveError("only printable ASCII can be typed, not %r" % c)
            self._stroke(ord(c))  # Latin-1 keysyms are the characters themselves
            time.sleep(0.02)


class Driver:
    def __init__(self, display, product, prefs, deadline, log, owner=None):
        self.dpy = display
        self.product = product
        self.prefs = prefs
        self.deadline = deadline
        self.log = log
        self.owner = owner

    def page_title(self, page):
        return TITLE_PREFIX + (page if page == "Initializing" else self.product + " - " + page)

    def wizard(self, what):
        """The wizard's window and its title; (None, None) while none is shown. Another window
        of the wizard's process (a message box) ends the drive: none is expected."""
        found = (None, None)
        for w, t in self.dpy.toplevels(self.owner):
            if t.startswith(TITLE_PREFIX) and found[0] is None:
                found = (w, t)
            elif self.owner:
                raise DriveError("the window %r came up while waiting for %s" % (t, what))
        return found

    def shown(self):
        return ", ".join(repr(t) for _, t in self.dpy.toplevels(self.owner)) or "none"

    def left(self, what):
        if time.monotonic() > self.deadline:
            raise DriveError("time is up while waiting for %s; windows shown: %s" % (what, self.shown()))

    def wait_page(self, *pages, press=None):
        """Waits until the wizard shows one of the pages (by title), pressing `press` (a key and
        its modifiers) every few seconds meanwhile; returns the page and the window."""
        wanted = {self.page_title(p): p for p in pages}
        what = "the page " + " or ".join(repr(self.page_title(p)) for p in pages)
        pressed = None
        while True:
            self.left(what)
            w, t = self.wizard(what)
            if t in wanted:
                self.log("on %r" % t)
                return wanted[t], w
            if press and w is not None and (pressed is None or time.monotonic() - pressed > 1.5):
                self.dpy.focus(w)
                self.dpy.key(*press)
                pressed = time.monotonic()
            time.sleep(0.05)

    def wait_state(self, state, window):
        what = "the stored state %r in %s" % (state, self.prefs)
        while True:
            self.left(what)
            self.wizard(what)
            if stored_state(self.prefs) == state:
                self.log("state %r" % state)
                return
            if self.dpy.viewable(window) is None:
                raise DriveError("the wizard closed while waiting for " + what)
            time.sleep(0.1)

    def wait_closed(self, window, press):
        what = "the wizard to close after %s" % "+".join(reversed(press))
        pressed = None
        while self.dpy.viewable(window) is not None:
            self.left(what)
            self.wizard(what)
            if pressed is None or time.monotonic() - pressed > 1.5:
                self.dpy.focus(window)
                self.dpy.key(*press)
                pressed = time.monotonic()
            time.sleep(0.05)
        self.log("closed")

    def run(self, company, expect_issues=False):
        self.wait_page("Initializing", "Registration")
        _, w = self.wait_page("Registration")
        # The name field is the page's only field and has the focus when the page comes.
        self.dpy.focus(w)
        self.dpy.type_text(company)
        self.log("typed the company name")
        # Forward is enabled by the page's next tick; a press before that does nothing.
        page, w = self.wait_page("Verifying System...", "Success", "Open Issues", press=("n", "Alt_L"))
        if page == "Verifying System...":
            page, w = self.wait_page("Success", "Open Issues")
        if expect_issues:
            if page != "Open Issues":
                raise DriveError("the checks found no issues: the wizard shows %r" % self.page_title(page))
            self.wait_closed(w, ("Escape",))
            return
        if page == "Open Issues":
            raise DriveError("the checks found issues: the wizard shows %r" % self.page_title(page))
        # The first offered item is ticked when the page comes; the drive is the default one.
        page, w = self.wait_page("Download", press=("d", "Alt_L"))
        if self.prefs:
            self.wait_state("Downloaded", w)
        self.wait_closed(w, ("f", "Alt_L"))


def below(ancestor):
    """Whether a process is `ancestor` or runs below it (from /proc)."""
    def test(pid):
        seen = 0
        while pid and pid > 1 and seen < 64:
            if pid == ancestor:
                return True
            try:
                with open("/proc/%d/stat" % pid) as f:
                    pid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                return False
            seen += 1
        return False
    return test


def read_prefs(path):
    """A preferences file ("#Py3" and a literal dictionary) as a dictionary; None while it
    cannot be read (not yet written, or caught while being rewritten)."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if not text.startswith("#Py3"):
            return None
        d = ast.literal_eval(text[len("#Py3"):].strip())
        return d if isinstance(d, dict) else None
    except (OSError, ValueError, SyntaxError, MemoryError, RecursionError):
        return None


def stored_state(path):
    d = read_prefs(path)
    return d.get("Last_State") if d else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--company", required=True)
    ap.add_argument("--product", default="Zynaro Roreruda 13.0")
    ap.add_argument("--prefs")
    ap.add_argument("--pid", type=int, help="the wizard's process or one it runs below")
    ap.add_argument("--timeout", type=float, default=240)
    ap.add_argument("--expect-issues", action="store_true")
    a = ap.parse_args()
    begun = time.monotonic()
    log = lambda s: print("drive: %6.1f s %s" % (time.monotonic() - begun, s), flush=True)
    try:
        dpy = Display()
        try:
            Driver(dpy, a.product, a.prefs, begun + a.timeout, log, below(a.pid) if a.pid else None).run(a.company, a.expect_issues)
        finally:
            dpy.close()
    except DriveError as e:
        print("drive: " + str(e), file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
