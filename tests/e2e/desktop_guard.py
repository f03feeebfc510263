#!/usr/bin/env python3
"""What the desktop program keeps to itself, under Xvfb.

1. Without a runtime folder ($XDG_RUNTIME_DIR) the single-instance socket sits in the shared
   temporary folder; another local user (`nobody`) listens there first under the program's
   name. The program must not hand over to it: it starts and shows its interface.
2. From the page: WebGL, plugins, the PDF viewer and file addresses are out of reach, while
   what the interface uses (2D canvas, audio worklets, WebRTC, media capture) is there.

Usage: desktop_guard.py <path to pelmaris>   (run under xvfb-run)
Exit 77 = skipped (no X server tools, or not root: another user's listener needs root).
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from cdp import Cdp, free_port, page_target, wait_for

SKIP = 77
START_S = 120
OTHER_USER = 65534  # nobody
# The system's interpreter: one under root's home (pyenv) is out of the other user's reach.
LISTENER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

LISTENER = r"""
import os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
server.listen(8)
print("READY", flush=True)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)  # swallow whatever comes and never hang up
    print("CONNECTED", flush=True)
"""

ENGINE_CHECKS = {
    "webgl": "document.createElement('canvas').getContext('webgl') === null",
    "webgl2": "document.createElement('canvas').getContext('webgl2') === null",
    "experimental-webgl": "document.createElement('canvas').getContext('experimental-webgl') === null",
    "no pdf viewer": "navigator.pdfViewerEnabled === false",
    "no plugins": "navigator.plugins.length === 0 && navigator.mimeTypes.length === 0",
    "no file addresses": "fetch('file:///etc/hostname').then(() => false, () => true)",
    # What the interface needs stays.
    "2d canvas": "document.createElement('canvas').getContext('2d') !== null",
    "audio worklet": "typeof AudioWorkletNode === 'function' && 'audioWorklet' in AudioContext.prototype",
    "webrtc": "typeof RTCPeerConnection === 'function'",
    "media capture": "typeof navigator.mediaDevices.getUserMedia === 'function'"
                     " && typeof navigator.mediaDevices.getDisplayMedia === 'function'",
}


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("SKIP: a listener of another user needs root and setpriv")
        return SKIP
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None or shutil.which("xauth") is None:
            print("SKIP: no DISPLAY and no xvfb-run/xauth")
            return SKIP
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)

    home = tempfile.mkdtemp(prefix="pelmaris-guard-")
    os.chmod(home, 0o711)
    shared_tmp = os.path.join(home, "tmp")
    os.mkdir(shared_tmp)
    os.chmod(shared_tmp, 0o1777)  # like /tmp: anyone may create, only the owner may remove
    data_directory = os.path.join(home, "data", "dev.pelmaris.core")
    digest = hashlib.sha256(data_directory.encode()).hexdigest()[:16]
    socket_path = os.path.join(shared_tmp, f"pelmaris-{os.getuid()}-{digest}")

    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("QTWEBENGINE_")}
    env.pop("XDG_RUNTIME_DIR", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "TMPDIR": shared_tmp,
        "QTWEBENGINE_DISABLE_SANDBOX": "1",  # Chromium's sandbox cannot run as root
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}",
        "PELMARIS_TARAYICI_ACMA": "0",
    })

    failures = []
    listener = subprocess.Popen(
        ["setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}", "--clear-groups",
         LISTENER_PYTHON, "-c", LISTENER, socket_path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    log_path = os.path.join(home, "program.log")
    log = open(log_path, "w")
    program_process = None
    try:
        ready = listener.stdout.readline().strip()
        if ready != "READY":
            raise RuntimeError(f"the other user's listener did not start: {ready!r}")
        owner = os.stat(socket_path).st_uid
        if owner != OTHER_USER:
            raise RuntimeError(f"the listener's socket belongs to {owner}, not {OTHER_USER}")

        program_process = subprocess.Popen([program, "--server-url", "http://127.0.0.1:9"],
                                           env=env, stdout=log, stderr=subprocess.STDOUT)

        def started():
            if program_process.poll() is not None:
                raise RuntimeError(f"the program ended with status {program_process.returncode}"
                                   " instead of starting")
            return page_target(port)

        target = wait_for(started, "the page target", START_S)
        cdp = Cdp(target["webSocketDebuggerUrl"])
        wait_for(lambda: cdp.evaluate("document.querySelector('input[type=password]') !== null"),
                 "the login view", 60)
        print("the program started beside another user's listener")
        if program_process.poll() is not None:
            failures.append(f"the program ended ({program_process.returncode})")
        log.flush()
        with open(log_path, errors="replace") as f:
            if "tek kopya soketini baska bir kullanici tutuyor" not in f.read():
                failures.append("the program did not say that it left the other user's listener alone")

        for name, expression in ENGINE_CHECKS.items():
            try:
                result = cdp.evaluate(expression)
            except Exception as error:  # a check that throws has not shown what it should
                result = f"{type(error).__name__}: {error}"
            print(f"{'ok  ' if result is True else 'FAIL'} {name}: {result!r}")
            if result is not True:
                failures.append(f"engine check '{name}' gave {result!r}")
        cdp.close()
    except Exception as error:
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        for process in (program_process, listener):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()

    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        print("---- program output ----")
        with open(log_path, errors="replace") as f:
            print(f.read()[-4000:])
        shutil.rmtree(home, ignore_errors=True)
        return 1
    shutil.rmtree(home, ignore_errors=True)
    print("desktop guard: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
