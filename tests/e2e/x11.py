"""Just enough of the X11 protocol (standard library only) for the desktop tests: find the
program's mapped top-level windows, read their geometry, ask one to close the way a window
manager's close button does (a WM_DELETE_WINDOW client message), and press and release keys as
the keyboard does (XTEST), with the server's own key repeat.
"""
import os
import socket
import struct


def _pad(n):
    return (4 - n % 4) % 4


def _cookie(display_number):
    path = os.environ.get("XAUTHORITY") or os.path.join(os.path.expanduser("~"), ".Xauthority")
    try:
        data = open(path, "rb").read()
    except OSError:
        return b"", b""
    i = 0
    fallback = (b"", b"")

    def field():
        nonlocal i
        (n,) = struct.unpack(">H", data[i:i + 2])
        value = data[i + 2:i + 2 + n]
        i += 2 + n
        return value

    while i + 2 <= len(data):
        i += 2  # family
        field()  # address
        number, name, cookie = field(), field(), field()
        if name == b"MIT-MAGIC-COOKIE-1":
            if number == str(display_number).encode():
                return name, cookie
            fallback = (name, cookie)
    return fallback


class X11:
    def __init__(self, display=None):
        display = display or os.environ["DISPLAY"]
        number = int(display.split(":")[1].split(".")[0])
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(10)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        name, cookie = _cookie(number)
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, len(name), len(cookie))
                          + name + b"\0" * _pad(len(name)) + cookie + b"\0" * _pad(len(cookie)))
        head = self._read(8)
        extra = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        if head[0] != 1:
            raise RuntimeError(f"X server refused the connection: {extra[:80]!r}")
        vendor_len, = struct.unpack("<H", extra[16:18])
        self.min_keycode, self.max_keycode = extra[26], extra[27]
        formats = extra[21]
        screen = 32 + vendor_len + _pad(vendor_len) + 8 * formats
        self.root, = struct.unpack("<I", extra[screen:screen + 4])
        self.atoms = {}

    def close(self):
        self.sock.close()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("X server closed the connection")
            data += chunk
        return data

    def _reply(self):
        while True:
            head = self._read(32)
            if head[0] == 0:
                raise RuntimeError(f"X error {head[1]} for request {head[10]}")
            if head[0] == 1:
                length, = struct.unpack("<I", head[4:8])
                return head + self._read(length * 4)
            # An event: kept where asked for (watch_keys), else skipped.
            if hasattr(self, "key_events") and head[0] & 0x7F in (2, 3):
                self.key_events.append(("press" if head[0] & 0x7F == 2 else "release", head[1]))

    def atom(self, name):
        if name not in self.atoms:
            raw = name.encode()
            self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + _pad(len(raw))) // 4,
                                          len(raw)) + raw + b"\0" * _pad(len(raw)))
            self.atoms[name], = struct.unpack("<I", self._reply()[8:12])
        return self.atoms[name]

    def children(self, window):
        self.sock.sendall(struct.pack("<BxHI", 15, 2, window))
        reply = self._reply()
        count, = struct.unpack("<H", reply[16:18])
        return list(struct.unpack(f"<{count}I", reply[32:32 + 4 * count]))

    def property32(self, window, name):
        self.sock.sendall(struct.pack("<BBHIIIII", 20, 0, 6, window, self.atom(name), 0, 0, 1024))
        reply = self._reply()
        fmt = reply[1]
        count, = struct.unpack("<I", reply[16:20])
        if fmt != 32:
            return []
        return list(struct.unpack(f"<{count}I", reply[32:32 + 4 * count]))

    def viewable(self, window):
        self.sock.sendall(struct.pack("<BxHI", 3, 2, window))
        return self._reply()[26] == 2

    def geometry(self, window):
        """(x, y, width, height) of the window."""
        self.sock.sendall(struct.pack("<BxHI", 14, 2, window))
        reply = self._reply()
        return struct.unpack("<hhHH", reply[12:20])

    def screen_size(self):
        return self.geometry(self.root)[2:]

    def top_levels(self, pid, mapped_only=True):
        """Top-level windows of process `pid` that a user can close."""
        found = []
        delete = self.atom("WM_DELETE_WINDOW")
        for window in self.children(self.root):
            if self.property32(window, "_NET_WM_PID") != [pid]:
                continue
            if delete not in self.property32(window, "WM_PROTOCOLS"):
                continue
            if mapped_only and not self.viewable(window):
                continue
            found.append(window)
        return found

    def focus(self, window):
        """Gives `window` the keyboard focus, as a window manager does for the active window."""
        self.sock.sendall(struct.pack("<BBHII", 42, 2, 3, window, 0))
        self.screen_size()

    def request_close(self, window):
        """What a window manager sends when the user clicks the window's close button."""
        event = struct.pack("<BBHII5I", 33, 32, 0, window, self.atom("WM_PROTOCOLS"),
                            self.atom("WM_DELETE_WINDOW"), 0, 0, 0, 0)
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        # A round trip, so the event has left before we return.
        self.screen_size()

    # --- the keyboard -------------------------------------------------------------------------

    def keycode(self, keysym):
        """The first keycode whose mapping holds `keysym`."""
        count = self.max_keycode - self.min_keycode + 1
        self.sock.sendall(struct.pack("<BxHBBxx", 101, 2, self.min_keycode, count))
        reply = self._reply()
        per = reply[1]
        syms = struct.unpack(f"<{count * per}I", reply[32:32 + 4 * count * per])
        for index in range(count):
            if keysym in syms[index * per:(index + 1) * per]:
                return self.min_keycode + index
        raise RuntimeError(f"no keycode for keysym {keysym:#x}")

    def set_auto_repeat(self, on):
        """Turns the server's key repeat on or off for every key (ChangeKeyboardControl)."""
        self.sock.sendall(struct.pack("<BxHII", 102, 3, 0x80, 1 if on else 0))
        self.screen_size()

    def _xtest(self):
        if not hasattr(self, "xtest_opcode"):
            raw = b"XTEST"
            self.sock.sendall(struct.pack("<BxHHxx", 98, 2 + (len(raw) + _pad(len(raw))) // 4, len(raw))
                              + raw + b"\0" * _pad(len(raw)))
            reply = self._reply()
            if not reply[8]:
                raise RuntimeError("the X server has no XTEST extension")
            self.xtest_opcode = reply[9]
        return self.xtest_opcode

    def watch_keys(self, window):
        """Hears the key events `window` gets from here on, as another client of it would: they
        are kept in `key_events` as ("press" or "release", keycode) by every later round trip."""
        self.key_events = []
        self.sock.sendall(struct.pack("<BxHIII", 2, 4, window, 0x800, 0x3))
        self.screen_size()

    def key(self, keycode, press):
        """A key press or release as the keyboard makes it (XTEST FakeInput)."""
        self.sock.sendall(struct.pack("<BBHBBxxIIxxxxxxxxhhxxxxxxxB", self._xtest(), 2, 9,
                                      2 if press else 3, keycode, 0, 0, 0, 0, 0))
        self.screen_size()
