"""A minimal DevTools-protocol client for the desktop program's page (standard library only).

Qt WebEngine opens the protocol with QTWEBENGINE_REMOTE_DEBUGGING; Playwright cannot attach to
Qt 6.4's endpoint, a plain client on the page target's WebSocket can. Input goes through
Input.dispatch*Event, so clicks and keys are real user input for the page (user activation).
"""
import base64
import json
import os
import socket
import struct
import time
import urllib.request


class WebSocket:
    """Just enough of RFC 6455 for CDP: text frames, masked from the client."""

    def __init__(self, url, timeout=10):
        assert url.startswith("ws://")
        host_port, path = url[5:].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (
            f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
        )
        self.sock.sendall(request.encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("websocket handshake closed")
            response += chunk
        head, self.buffer = response.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"websocket handshake refused: {head[:80]!r}")

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        mask = os.urandom(4)
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("websocket closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            data = self._read(length)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise RuntimeError("websocket closed by peer")
            if opcode in (0x9, 0xA):
                continue
            message += data
            if b0 & 0x80:
                return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Cdp:
    def __init__(self, ws_url):
        self.ws = WebSocket(ws_url)
        self.next_id = 1
        self.events = []  # the latest protocol events (console lines among them)

    def call(self, method, params=None, timeout=30):
        call_id = self.next_id
        self.next_id += 1
        self.ws.sock.settimeout(timeout)
        self.ws.send(json.dumps({"id": call_id, "method": method, "params": params or {}}))
        while True:
            reply = json.loads(self.ws.receive())
            if "method" in reply:
                self.events = self.events[-2000:] + [reply]
                continue
            if reply.get("id") != call_id:
                continue  # the answer of an abandoned call
            if "error" in reply:
                raise RuntimeError(f"CDP error in {method}: {reply['error']}")
            return reply.get("result", {})

    def evaluate(self, expression, timeout=20):
        result = self.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True,
        }, timeout=timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(f"page exception: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        self.ws.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what, timeout, interval=0.25):
    """Polls until predicate() is true; errors while polling count as not yet."""
    end = time.monotonic() + timeout
    last_error = None
    last_value = None
    while time.monotonic() < end:
        try:
            last_value = predicate()
            if last_value:
                return last_value
        except Exception as error:  # still starting, or the page is reloading
            last_error = error
        time.sleep(interval)
    raise RuntimeError(f"timed out waiting for {what} (last value: {last_value!r}, "
                       f"last error: {last_error})")


def page_target(port, url_prefix="pelmaris://app/"):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as response:
        targets = json.load(response)
    for target in targets:
        if target.get("type") == "page" and target.get("url", "").startswith(url_prefix):
            return target
    return None
