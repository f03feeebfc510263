#!/usr/bin/env python3
"""Smoke test of the desktop program under Xvfb.

Starts build/bin/pelmaris with a private data directory and the DevTools protocol on a loopback
port, then over a minimal CDP client (standard library only): the page loads, the injected
bridge answers a ping with packet type 1, subscribe_state delivers a type-8 snapshot and a kept
message then comes back as type 5 on the same channel (as bytes), a channel never opened is
answered as gone, and a second start hands over and exits 0 while the first keeps running.

Usage: desktop_smoke.py <path to pelmaris>   (run under xvfb-run)
Exit 77 = skipped (no X server tools).
"""
import os
import shutil
import subprocess
import sys
import tempfile

from cdp import Cdp, free_port, page_target, wait_for

SKIP = 77
DEADLINE_S = 90


# Packets are CorePacket bytes: field 1 (type) is a varint after tag 0x08.
PACKET_TYPE_JS = """
function packetType(packet) {
  const bytes = typeof packet === 'string' ? Uint8Array.from(atob(packet), c => c.charCodeAt(0)) : packet;
  if (!(bytes instanceof Uint8Array)) return -3;
  let i = 0;
  while (i < bytes.length) {
    const tag = bytes[i++];
    if (tag === 0x08) { let v = 0, s = 0, b; do { b = bytes[i++]; v |= (b & 0x7f) << s; s += 7; } while (b & 0x80); return v; }
    if ((tag & 7) === 2) { let n = 0, s = 0, b; do { b = bytes[i++]; n |= (b & 0x7f) << s; s += 7; } while (b & 0x80); i += n; }
    else if ((tag & 7) === 0) { while (bytes[i++] & 0x80) {} }
    else return -1;
  }
  return 0;
}
"""


def program_environment(home, port):
    """The program's environment: a private home and data directory, DevTools on the port."""
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_RUNTIME_DIR": home,
        "HOME": home,
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}",
        "PELMARIS_TARAYICI_ACMA": "0",
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None or shutil.which("xauth") is None:
            print("SKIP: no DISPLAY and no xvfb-run/xauth")
            return SKIP
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)

    home = tempfile.mkdtemp(prefix="pelmaris-smoke-")
    port = free_port()
    env = program_environment(home, port)
    log_path = os.path.join(home, "first.log")
    log = open(log_path, "w")
    first = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    failures = []
    try:
        target = wait_for(lambda: page_target(port), "the page target", 45)
        cdp = Cdp(target["webSocketDebuggerUrl"])
        wait_for(lambda: cdp.evaluate("document.readyState") == "complete", "page load", 30)
        title = cdp.evaluate("document.title")
        print(f"page loaded: {target['url']} title={title!r}")

        # The core has one state subscriber, the latest: the page's own subscription must be
        # done (its login view needs a snapshot) before this test subscribes, or it takes the
        # channel away from the test's.
        wait_for(lambda: cdp.evaluate("document.querySelector('input[type=password]') !== null"),
                 "the page's own login view", 60)
        has_bridge = cdp.evaluate("typeof window.__PELMARIS_BRIDGE__ === 'object'")
        if not has_bridge:
            failures.append("window.__PELMARIS_BRIDGE__ missing")
        else:
            # A ping: CorePacket {type: 1} as the raw body of handle_core_packet.
            ping = cdp.evaluate(PACKET_TYPE_JS + """
              (async () => {
                const answer = await window.__PELMARIS_BRIDGE__.invokeRaw('handle_core_packet', btoa('\\x08\\x01'), {});
                return answer.kind === 'bytes' ? packetType(answer.base64) : -2;
              })()""")
            print(f"ping answered type {ping}")
            if ping != 1:
                failures.append(f"ping answered type {ping}, expected 1")

            snapshot = cdp.evaluate(PACKET_TYPE_JS + """
              (async () => {
                const b = window.__PELMARIS_BRIDGE__;
                const types = [];
                const waiters = [];
                const arrived = (type) => new Promise(r => waiters.push([type, r]));
                // The page tells the bridge it took each packet; only then does the next one come.
                const id = b.openChannel((m, taken) => {
                  const type = packetType(m);
                  types.push(type);
                  waiters.filter(([t]) => t === type).forEach(([, r]) => r());
                  taken();
                });
                const limit = () => new Promise(r => setTimeout(r, 30000));
                const snapshot = arrived(8);
                await b.invoke('subscribe_state', { channel: { pelmarisChannel: id } });
                await Promise.race([snapshot, limit()]);
                // A kept message comes back as type 5 on the channel: the bridge heard that the
                // page took the snapshot and sends the next packet.
                const stored = arrived(5);
                await b.invokeRaw('handle_core_packet', btoa('\\x08\\x04\\x12\\x06\\x0a\\x01m\\x12\\x01c'), {});
                await Promise.race([stored, limit()]);
                return types;
              })()""", timeout=90)
            print(f"subscribe_state delivered types {snapshot}")
            if not snapshot or 8 not in snapshot:
                failures.append(f"no type-8 snapshot on the channel: {snapshot}")
            elif 5 not in snapshot[snapshot.index(8):]:
                failures.append(f"no type-5 packet after the snapshot: {snapshot}")

            # Channel packets are fetched from the app scheme; a channel the page never opened
            # gives no packet but the answer that it is gone (so the page stops asking), and a
            # malformed channel address gives nothing.
            strays = cdp.evaluate("""
              Promise.all(['/bridge/channel/987654?received=0', '/bridge/channel/x?received=0'].map((path) => new Promise((done) => {
                const request = new XMLHttpRequest();
                request.open('GET', path);
                request.responseType = 'arraybuffer';
                request.onload = () => done([request.status, request.getResponseHeader('Content-Type'),
                                             new TextDecoder().decode(request.response)].join(' '));
                request.onerror = () => done('refused');
                request.send();
              })))""")
            print(f"requests for channels not opened: {strays}")
            gone = "200 application/x-pelmaris-channel-gone kanal yok"
            if strays != [gone, "refused"]:
                failures.append(f"requests for channels not opened gave {strays}, expected [{gone!r}, 'refused']")

            unknown = cdp.evaluate("""
              window.__PELMARIS_BRIDGE__.invoke('no_such_command', {}).then(() => 'answered', e => String(e))""")
            print(f"unknown command: {unknown!r}")
            if unknown == "answered":
                failures.append("an unknown command was answered")

            # The updater's operations reach the updater: an id it never offered, or one that is
            # not a whole number, is refused by name (no network is involved).
            refusals = cdp.evaluate("""
              (async () => {
                const b = window.__PELMARIS_BRIDGE__;
                const said = (p) => p.then(() => 'answered', e => String(e));
                return [await said(b.updaterInstall(7)),
                        await said(b.updaterDownload(7, () => {})),
                        await said(b.updaterDownloadAndInstall(1.5, () => {})),
                        await said(b.updaterInstall(-1))];
              })()""")
            print(f"updater refusals: {refusals}")
            expected = ["guncelleme bulunamadi", "guncelleme bulunamadi",
                        "guncelleme kimligi gecersiz", "guncelleme kimligi gecersiz"]
            if refusals != expected:
                failures.append(f"updater operations answered {refusals}, expected {expected}")

        csp = cdp.evaluate(
            "(document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]') || {}).content || ''")
        if "default-src 'self'" not in csp or "virazav://localhost" not in csp:
            failures.append(f"content security policy missing: {csp!r}")

        # Logged out, an image request must end (an error), never hang or crash the program.
        image = cdp.evaluate("""
          new Promise(resolve => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('error');
            img.src = 'virazav://localhost/' + 'ab'.repeat(32);
            setTimeout(() => resolve('hang'), 10000);
          })""", timeout=20)
        print(f"image request while logged out: {image}")
        if image != "error":
            failures.append(f"image request while logged out gave {image!r}")

        second = subprocess.run([program], env=env, capture_output=True, timeout=60)
        print(f"second start exited {second.returncode}")
        if second.returncode != 0:
            failures.append(f"second start exited {second.returncode}: {second.stderr[-500:]!r}")
        if first.poll() is not None:
            failures.append(f"first instance ended after the second start ({first.returncode})")
        elif cdp.evaluate("document.visibilityState") != "visible":
            failures.append("window not visible after the second start")
    except Exception as error:
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        first.terminate()
        try:
            first.wait(timeout=15)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()
        log.close()

    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        print("---- program output ----")
        with open(log_path, errors="replace") as f:
            print(f.read()[-4000:])
        return 1
    shutil.rmtree(home, ignore_errors=True)
    print("desktop smoke: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
