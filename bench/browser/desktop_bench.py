#!/usr/bin/env python3
"""The large account in the desktop program: the figures of large_account_bench.mjs that do not
need the page's socket, taken in build/bin/pelmaris under Xvfb over the DevTools protocol.

    desktop_bench.py <path to pelmaris> <path to pelmaris-bench-server> [events]

Per event (one message at a time): from the server's event to the end of the frame that shows
it, median and p95; the DOM's element count; idle: the renderer's CPU and the PSS of the program
and the renderer; a burst of 500 messages: from the last event to the frame showing it, and the
peak PSS of both; a steady 50 messages a second. Each figure with the machine's load.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from desktop_smoke import Cdp, free_port, page_target, program_environment, wait_for  # noqa: E402


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def report(name, value, unit):
    shown = value if isinstance(value, str) else f"{value:.2f}"
    print(f"{name:<44} {shown:>10} {unit:<8} load {load()}", flush=True)


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100


def descendants(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if parent == pid:
            found.append(int(entry))
            found.extend(descendants(int(entry)))
    return found


def renderer_of(pid):
    # Renderers forked by the zygote keep its command line; the page's is the largest child.
    best = None
    for child in descendants(pid):
        if best is None or pss_mb(child) > pss_mb(best):
            best = child
    return best


def quantile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, max(0, math.ceil(len(ordered) * q) - 1))]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program, bench_server = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    events = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None:
            print("no DISPLAY and no xvfb-run")
            return 2
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)

    server = subprocess.Popen([bench_server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    announced = {}
    while "PELMARIS_TESTSERVER_URL" not in announced:
        key, _, rest = server.stdout.readline().strip().partition(" ")
        if not key:
            raise RuntimeError("the bench server ended")
        announced[key] = rest
    email, password = announced["PELMARIS_BENCH_LOGIN"].split()
    server_id, channel_id = announced["PELMARIS_BENCH_VIEW"].split()
    url = announced["PELMARIS_TESTSERVER_URL"]

    def post(count, gap_us, tag):
        server.stdin.write(f"post {count} {gap_us} {tag}\n")
        server.stdin.flush()
        while True:
            line = server.stdout.readline().split()
            if line[:2] == ["posted", tag]:
                return float(line[2]), float(line[3])

    home = tempfile.mkdtemp(prefix="pelmaris-desktop-bench-")
    port = free_port()
    env = program_environment(home, port)
    desktop = subprocess.Popen([program, "--server-url", url], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        print(f"large account in the desktop program ({program})", flush=True)
        target = wait_for(lambda: page_target(port), "the page target", 120)
        cdp = Cdp(target["webSocketDebuggerUrl"])
        wait_for(lambda: cdp.evaluate("document.readyState === 'complete' && "
                                      "document.getElementById('root').childElementCount > 0"),
                 "the first view", 120)
        # Only its watch of the DOM is used here: packets reach this page through the bridge.
        with open(os.path.join(HERE, "page_probe.js")) as f:
            cdp.evaluate(f.read() + "\n0")
        started = time.monotonic()
        invoke = "(async () => { await window.__PELMARIS_BRIDGE__.invoke(%s, %s); return true; })()"
        cdp.evaluate(invoke % (json.dumps("gateway_connect"), json.dumps(
            {"baseUrl": url, "mode": "login", "email": email, "password": password})), timeout=300)
        cdp.evaluate(invoke % (json.dumps("select_server"), json.dumps({"serverId": server_id})), timeout=300)
        cdp.evaluate(invoke % (json.dumps("select_channel"), json.dumps({"channelId": channel_id})), timeout=300)
        wait_for(lambda: cdp.evaluate("document.body.innerText.includes('Gecmis Mesaj metni numara 999')", timeout=60),
                 "the viewed channel", 300)
        report("login to the viewed channel shown", time.monotonic() - started, "s")

        renderer = renderer_of(desktop.pid)
        time.sleep(3)
        report("DOM elements", str(cdp.evaluate("document.getElementsByTagName('*').length")), "")
        report("idle PSS program (core and host)", pss_mb(desktop.pid), "MB")
        report("idle PSS renderer", pss_mb(renderer), "MB")
        cpu0, t0 = cpu_seconds(renderer), time.monotonic()
        time.sleep(15)
        report("idle renderer CPU (15 s)", 100 * (cpu_seconds(renderer) - cpu0) / (time.monotonic() - t0), "% core")

        def shown(text, limit):
            end = time.monotonic() + limit
            while time.monotonic() < end:
                painted = cdp.evaluate(f"window.__benchProbe.watches.get({json.dumps(text)})?.painted ?? null", timeout=60)
                if painted is not None:
                    return painted + cdp.evaluate("performance.timeOrigin")
                time.sleep(0.05)
            return None

        lags = []
        for i in range(events):
            text = f"bench d{i} 0"
            cdp.evaluate(f"window.__benchProbe.watch({json.dumps(text)})")
            _, last = post(1, 0, f"d{i}")
            painted = shown(text, 120)
            if painted is not None:
                lags.append(painted - last)
            time.sleep(0.25)
        report("event: server event to painted, median", quantile(lags, 0.5), "ms")
        report("event: server event to painted, p95", quantile(lags, 0.95), "ms")

        peaks = {"program": pss_mb(desktop.pid), "renderer": pss_mb(renderer)}
        sampling = [True]

        def sample():
            while sampling[0]:
                peaks["program"] = max(peaks["program"], pss_mb(desktop.pid))
                peaks["renderer"] = max(peaks["renderer"], pss_mb(renderer))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample)
        sampler.start()
        cdp.evaluate("window.__benchProbe.watch('bench b 499')")
        first, last = post(500, 0, "b")
        painted = shown("bench b 499", 300)
        sampling[0] = False
        sampler.join()
        report("burst of 500: events emitted within", last - first, "ms")
        report("burst of 500: last event to painted", ">300000" if painted is None else painted - last, "ms")
        report("burst of 500: peak PSS program", peaks["program"], "MB")
        report("burst of 500: peak PSS renderer", peaks["renderer"], "MB")
        time.sleep(3)
        report("burst of 500: PSS program 3 s after", pss_mb(desktop.pid), "MB")

        cdp.evaluate("window.__benchProbe.watch('bench s 249')")
        _, last = post(250, 20000, "s")
        painted = shown("bench s 249", 300)
        report("steady 50/s for 5 s: last event to painted", ">300000" if painted is None else painted - last, "ms")
    finally:
        desktop.terminate()
        try:
            desktop.wait(10)
        except subprocess.TimeoutExpired:
            desktop.kill()
        server.stdin.close()
        server.terminate()
        server.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
