#!/usr/bin/env python3
"""The large account in the desktop program: the figures of large_account_bench.mjs, taken in
build/bin/pelmaris under Xvfb over the DevTools protocol.

    desktop_bench.py <path to pelmaris> <path to pelmaris-bench-server> [events]
                     [--idle-settle-seconds S] [--program-log FILE] [--window-frames]

Per event (one message at a time): from the packet's arrival in the page (before the page's own
handler runs) to the end of the frame that shows it, and from the server's event to that frame,
median and p95; from the server's event to the arrival, and for a packet that comes by request to
the app scheme its transfer (from the answer's headers reaching the page to the request's load);
the packets per event, the size of the one that brings the message, the page's handler that puts
the state together from it (for a packet pushed over the web channel, with the channel's own
dispatch and the packet's decoding) and the time until the state is decoded and rendered; how
many frame intervals the arrival-to-painted times span; the CPU per event of the program, of its window's thread (which also
runs the web engine's browser side), of the renderer and of the X server (which copies every frame
the window draws), the busiest threads of the program and the renderer, and their page faults, and
of the web engine's IO threads of each, which carry the packets (beside the same for the floor
below); the program's and the renderer's CPU per event together, beside its floor: the same for a
one-node change in the same window, made and waited for in the same way, the same for as many
message events again once the first ones (the first after the login) are done, and for message
events with the user's reduced-motion setting on (no arrival motion); what one request of a few
bytes to the app scheme costs, beside one round trip of a call over the web channel (the way a
packet comes by request, and by call); the DOM's element count;
idle: the CPU of the renderer and of the program itself (core, host and the web engine's browser
side), and the PSS of both; a burst of 500 messages: from the last event to the frame showing it,
the packets that reached the page and the peak PSS of both; a steady 50 messages a second. Each
figure with the machine's load. With --window-frames, also how many frames the window drew per
event when it draws them in software (from Qt Quick's software renderer's own log, so off by
default: the logging costs the window's thread a little).

A benchmark, not a test: it fails (exit status 1) only when something it measures never shows or
cannot be measured, and with status 2 when something it needs is missing.
"""
import argparse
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
from cdp import Cdp, free_port, page_target, wait_for  # noqa: E402
from desktop_smoke import program_environment  # noqa: E402

IDLE_SECONDS = 15
# Qt Quick's software renderer logs one line per frame it draws in this category.
SOFTWARE_FRAME_RULE = "qt.scenegraph.softwarecontext.renderer.debug=true"
SHOW_LIMIT_S = 300
# The web engine's IO threads (by the start of their names): the browser side's and its in-process
# GPU child's in the program, the renderer's own, and the network service's.
IO_THREADS = ("Chrome_IOThread", "Chrome_ChildIOT", "NetworkService")

# Notes when each packet of the host bridge reaches the page, before the page's own handler runs:
# QWebChannel messages that carry a channel packet, and channel packets fetched from the app
# scheme. The newest ones keep their data, to find the first one holding a watched text.
ARRIVAL_HOOK = r"""
(() => {
  const probe = window.__benchProbe;
  const KEEP = 48;
  probe.bridgeArrivals = [];
  probe.bridgeArrivalCount = 0;
  const note = (data, answered, packetBytes) => {
    probe.bridgeArrivalCount += 1;
    const bytes = packetBytes ?? data.byteLength;
    const arrival = { t: performance.now(), data, answered, bytes, handled: null, settled: null };
    probe.bridgeArrivals.push(arrival);
    const old = probe.bridgeArrivals.length - KEEP;
    if (old > 0) probe.bridgeArrivals[old - 1].data = null;
    if (probe.bridgeArrivals.length > 5000) probe.bridgeArrivals.splice(0, 1000);
    return arrival;
  };
  // The page's handler puts a snapshot together from its changes; the page decodes and renders
  // it in a microtask the handler queues, before the one queued here.
  const handledFrom = (arrival, handle) => {
    try {
      return handle();
    } finally {
      arrival.handled = performance.now() - arrival.t;
      queueMicrotask(() => { arrival.settled = performance.now() - arrival.t; });
    }
  };
  let hooked = 0;
  const transport = window.qt && window.qt.webChannelTransport;
  if (transport && typeof transport.onmessage === 'function') {
    const inner = transport.onmessage;
    // A packet pushed over the web channel: a signal of a channel's number and base64 text (no
    // answer to a call, progress report or event has that shape).
    const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
    transport.onmessage = function (message) {
      const data = message && message.data;
      if (typeof data === 'string' && data.includes('"signal"')) {
        let packet;
        try {
          const args = JSON.parse(data).args || [];
          if (args.length === 2 && typeof args[0] === 'number' && typeof args[1] === 'string' &&
              BASE64.test(args[1])) packet = args[1];
        } catch {}
        if (packet) {
          const arrival = note(data, undefined, Math.floor(packet.length * 3 / 4) - packet.match(/=*$/)[0].length);
          return handledFrom(arrival, () => inner.call(this, message));
        }
      }
      return inner.call(this, message);
    };
    hooked += 1;
  }
  const proto = XMLHttpRequest.prototype;
  const open = proto.open;
  proto.open = function (method, url, ...rest) {
    this.__benchChannel = /\/channel\/\d+/.test(String(url));
    if (this.__benchChannel) {
      // When the host's answer reaches the page: from there to the load is the packet's transfer.
      const request = this;
      request.__benchAnswered = undefined;
      request.addEventListener('readystatechange', () => {
        if (request.readyState === XMLHttpRequest.HEADERS_RECEIVED) request.__benchAnswered = performance.now();
      });
    }
    return open.call(this, method, url, ...rest);
  };
  const target = Object.getPrototypeOf(proto);
  const onload = Object.getOwnPropertyDescriptor(target, 'onload');
  Object.defineProperty(proto, 'onload', {
    configurable: true,
    get() { return onload.get.call(this); },
    set(handler) {
      if (typeof handler !== 'function') return onload.set.call(this, handler);
      onload.set.call(this, function (event) {
        if (!(this.__benchChannel && this.response instanceof ArrayBuffer)) return handler.call(this, event);
        const arrival = note(this.response, this.__benchAnswered);
        return handledFrom(arrival, () => handler.call(this, event));
      });
    },
  });
  hooked += 1;
  // The first arrival at or after `since` whose packet holds the text, as { t, answered }.
  const latin1 = (data) => {
    if (typeof data !== 'string') {
      const bytes = new Uint8Array(data);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return text;
    }
    const message = JSON.parse(data);
    return (message.args || []).filter((a) => typeof a === 'string').map((a) => { try { return atob(a); } catch { return a; } }).join('\n');
  };
  probe.bridgeArrivalHolding = (text, since) => {
    for (const arrival of probe.bridgeArrivals) {
      if (arrival.t < since || !arrival.data) continue;
      if (latin1(arrival.data).includes(text)) {
        return { t: arrival.t, answered: arrival.answered ?? null, bytes: arrival.bytes, handled: arrival.handled, settled: arrival.settled };
      }
    }
    return null;
  };
  // Waits in the page (no protocol round trip per poll) until the watched text is painted.
  probe.whenPainted = (text, limitMs) => new Promise((resolve) => {
    const end = performance.now() + limitMs;
    const tick = () => {
      const entry = probe.watches.get(text);
      if (entry && entry.painted !== undefined) return resolve(entry.painted);
      if (performance.now() > end) return resolve(null);
      setTimeout(tick, 20);
    };
    tick();
  });
  return hooked;
})()
"""


class Failed(Exception):
    pass


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def report(name, value, unit):
    if isinstance(value, str):
        shown = value
    elif isinstance(value, int):
        shown = str(value)
    else:
        shown = f"{value:.2f}"
    print(f"{name:<48} {shown:>10} {unit:<8} load {load()}", flush=True)


def memory_mb(pid, fields):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return sum(int(line.split()[1]) for line in f if line.split(":")[0] in fields) / 1024
    except OSError:
        return float("nan")


def pss_mb(pid):
    return memory_mb(pid, ("Pss",))


def uss_mb(pid):
    """Memory no other process shares: unlike PSS, it does not move when other programs map the
    same libraries (other web engine processes on a shared machine)."""
    return memory_mb(pid, ("Private_Clean", "Private_Dirty"))


def stat_cpu_seconds(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def minor_faults(pid):
    """Page faults served without a disk read: each costs the thread a trap, costly on a VM."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def cpu_seconds(pid):
    return stat_cpu_seconds(f"/proc/{pid}/stat")


def thread_cpu_seconds(pid, tid):
    """One thread's CPU time; the main thread's id is the process id."""
    return stat_cpu_seconds(f"/proc/{pid}/task/{tid}/stat")


def core_cpu_seconds(pid, program_name):
    """The CPU time of the core's own threads (its runtime workers and blocking pool; an older
    build left them with the program's name), from the scheduler's exact run time of each thread
    rather than the 10 ms ticks of /proc/<pid>/stat, which over a few dozen events of a few
    milliseconds each can be off by a tenth either way."""
    total = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        if tid == str(pid):
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            if not (name.startswith("core-") or name == program_name):
                continue
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0]) / 1e9
        except OSError:
            continue
    return total


def threads_cpu_seconds(pid):
    """CPU seconds by thread name (numbered pool threads counted together); the process's first
    thread is "main", as other threads may carry the program's name too."""
    totals = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return totals
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = "main" if tid == str(pid) else f.read().strip().rstrip("0123456789/")
            seconds = thread_cpu_seconds(pid, tid)
        except OSError:
            continue
        totals[name] = totals.get(name, 0.0) + seconds
    return totals


def x_server_pid():
    """The X server of our display (Xvfb draws the window's frames on its own CPU), or None."""
    display = os.environ.get("DISPLAY", "").split(".")[0]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if arguments and os.path.basename(arguments[0]) in (b"Xvfb", b"Xorg") and display.encode() in arguments:
            return int(entry)
    return None


def children_of(pid):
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
    return found


def renderer_of(pid):
    """The page's renderer: forked by a zygote, so a grandchild of the program (the web engine
    runs its GPU and network work inside the program itself). With one page it is the only one;
    a spare would be the smaller."""
    candidates = [grandchild for child in children_of(pid) for grandchild in children_of(child)]
    if not candidates:
        raise Failed("no renderer process found under the program")
    return max(candidates, key=pss_mb)


def quantile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, max(0, math.ceil(len(ordered) * q) - 1))]


class BenchServer:
    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.announced = {}
        while "PELMARIS_TESTSERVER_URL" not in self.announced:
            key, _, rest = self.process.stdout.readline().strip().partition(" ")
            if not key:
                raise Failed(f"the bench server ended before it was ready (status {self.process.poll()})")
            self.announced[key] = rest

    def post(self, count, gap_us, tag):
        """Posts `count` messages `gap_us` apart; the wall-clock ms of the first and last event."""
        self.process.stdin.write(f"post {count} {gap_us} {tag}\n")
        self.process.stdin.flush()
        while True:
            raw = self.process.stdout.readline()
            if not raw:
                raise Failed("the bench server ended while posting")
            line = raw.split()
            if line[:2] == ["posted", tag]:
                return float(line[2]), float(line[3])

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class PeakMemory:
    """Samples the PSS and USS of some processes every 100 ms while it runs."""

    def __init__(self, pids):
        self.pids = pids
        self.peaks = {}
        self.take()
        self.running = True
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()

    def take(self):
        for name, pid in self.pids.items():
            for kind, read in (("PSS", pss_mb), ("USS", uss_mb)):
                key = f"{kind} {name}"
                self.peaks[key] = max(self.peaks.get(key, 0.0), read(pid))

    def sample(self):
        while self.running:
            self.take()
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peaks


def software_frames_drawn(log_path):
    """The frames Qt Quick's software renderer drew so far (those that repainted something)."""
    with open(log_path, errors="replace") as f:
        return sum(1 for line in f if "render QRegion(" in line and "QRegion(null)" not in line)


def io_threads_ms(threads, threads0, events):
    """The CPU of the web engine's IO threads per event, in ms, by process: they carry every
    packet of the bridge to the page (and the benchmark's own protocol calls)."""
    return {process: 1000 * sum(seconds - threads0[process].get(name, 0.0) for name, seconds in after.items()
                                if name.startswith(IO_THREADS)) / max(1, events)
            for process, after in threads.items()}


def one_node_cpu(cdp, program, renderer, changes):
    """The floor under an event's CPU: a one-node change in the same window, made and waited for
    until painted as the events are (the same protocol calls and 0.25 s pauses), in ms per change
    of the program and the renderer together; the IO threads' part of it (io_threads_ms); and the
    CPU per change by process and thread name, in ms."""
    threads0 = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    before = cpu_seconds(program) + cpu_seconds(renderer)
    for i in range(changes):
        text = f"floor {i}"
        cdp.evaluate(f"window.__benchProbe.watch({json.dumps(text)}), performance.now()")
        cdp.evaluate("window.__benchProbe.frameFloors(1).then(() => true)", timeout=60)
        cdp.evaluate(f"window.__benchProbe.unwatch({json.dumps(text)})")
        time.sleep(0.25)
    spent = cpu_seconds(program) + cpu_seconds(renderer) - before
    threads = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    by_thread = {process: {name: 1000 * (seconds - threads0[process].get(name, 0.0)) / max(1, changes)
                           for name, seconds in after.items()}
                 for process, after in threads.items()}
    return 1000 * spent / max(1, changes), io_threads_ms(threads, threads0, changes), by_thread


def page_loop_cpu(cdp, program, renderer, count, one, what):
    """Runs the script expression `one` (a promise of 1 when it went through) `count` times one
    after another in the page: ms per run of the program and the renderer together, and the IO
    threads' part of it (io_threads_ms)."""
    threads0 = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    before = cpu_seconds(program) + cpu_seconds(renderer)
    done = cdp.evaluate("""(async () => {
      let done = 0;
      for (let i = 0; i < %d; i++) done += await %s;
      return done;
    })()""" % (count, one), timeout=120)
    spent = cpu_seconds(program) + cpu_seconds(renderer) - before
    threads = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    if done != count:
        raise Failed(f"only {done} of {count} {what} were answered")
    return 1000 * spent / count, io_threads_ms(threads, threads0, count)


def request_cpu(cdp, program, renderer, requests):
    """What one request of the page to the app scheme costs, whatever it carries: requests made one
    after another, each for a channel the host does not have (the way a channel's packet comes by
    request, with a few bytes answered)."""
    return page_loop_cpu(cdp, program, renderer, requests, """new Promise((resolve) => {
          const request = new XMLHttpRequest();
          request.open('GET', location.origin + '/bridge/channel/999999?received=0');
          request.responseType = 'arraybuffer';
          request.onload = () => resolve(request.status === 200 ? 1 : 0);
          request.onerror = () => resolve(0);
          request.send();
        })""", "requests to the app scheme")


def webchannel_cpu(cdp, program, renderer, calls):
    """What one round trip over the bridge's web channel costs, beside an app-scheme request: calls
    made one after another that the host answers at once without the core (a raw call whose body is
    not base64): the page's call, the host's reply to it and the answer's signal, as a channel's
    packet comes by call (the pull, its reply and the packet's signal)."""
    return page_loop_cpu(cdp, program, renderer, calls,
                         "window.__PELMARIS_BRIDGE__.invokeRaw('bench', '*').then(() => 0, () => 1)",
                         "bridge calls")


def event_series_cpu(cdp, server, program, renderer, events, tag):
    """The CPU of the program and the renderer together per message event, in ms, for a series of
    events sent and waited for as the first ones are; the IO threads' part of it (io_threads_ms);
    and the CPU per event by process and thread name, in ms."""
    threads0 = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    before = cpu_seconds(program) + cpu_seconds(renderer)
    for i in range(events):
        text = f"bench {tag}{i} 0"
        cdp.evaluate(f"window.__benchProbe.watch({json.dumps(text)}), performance.now()")
        server.post(1, 0, f"{tag}{i}")
        if cdp.evaluate(f"window.__benchProbe.whenPainted({json.dumps(text)}, 120000)", timeout=150) is None:
            raise Failed(f"{text} was never painted")
        cdp.evaluate(f"window.__benchProbe.unwatch({json.dumps(text)})")
        time.sleep(0.25)
    spent = cpu_seconds(program) + cpu_seconds(renderer) - before
    threads = {"program": threads_cpu_seconds(program), "renderer": threads_cpu_seconds(renderer)}
    by_thread = {process: {name: 1000 * (seconds - threads0[process].get(name, 0.0)) / max(1, events)
                           for name, seconds in after.items()}
                 for process, after in threads.items()}
    return 1000 * spent / max(1, events), io_threads_ms(threads, threads0, events), by_thread


def still_event_cpu(cdp, server, program, renderer, events):
    """event_series_cpu with the user's reduced-motion setting on: without the new row's arrival
    motion, whose frames (a 0.18 s fade-and-rise) each cost the window, the compositors and the X
    server a frame's work."""
    cdp.evaluate("document.documentElement.setAttribute('data-hareket', 'azalt'), true")
    try:
        return event_series_cpu(cdp, server, program, renderer, events, "r")
    finally:
        cdp.evaluate("document.documentElement.removeAttribute('data-hareket'), true")


def measure(cdp, server, desktop, events, idle_settle_s, frames_drawn=None):
    email, password = server.announced["PELMARIS_BENCH_LOGIN"].split()
    server_id, channel_id = server.announced["PELMARIS_BENCH_VIEW"].split()
    url = server.announced["PELMARIS_TESTSERVER_URL"]
    missing = []

    wait_for(lambda: cdp.evaluate("document.readyState === 'complete' && "
                                  "document.getElementById('root').childElementCount > 0"),
             "the first view", 120)
    # The page probe's watch of the DOM and frames; packets reach this page through the bridge,
    # which the arrival hook watches instead of the page's socket.
    with open(os.path.join(HERE, "page_probe.js")) as f:
        cdp.evaluate(f.read() + "\n0")
    if not cdp.evaluate(ARRIVAL_HOOK):
        raise Failed("the bridge's transport was not found in the page")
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
    # Right after the login the renderer's garbage collector cleans up for a while; a wait lets
    # the idle window show the steady figure instead.
    time.sleep(idle_settle_s)
    report("DOM elements", cdp.evaluate("document.getElementsByTagName('*').length"), "")
    report("idle PSS program (core, host, web engine)", pss_mb(desktop.pid), "MB")
    report("idle PSS renderer", pss_mb(renderer), "MB")
    report("idle USS program", uss_mb(desktop.pid), "MB")
    report("idle USS renderer", uss_mb(renderer), "MB")
    cpu0 = {"program": cpu_seconds(desktop.pid), "renderer": cpu_seconds(renderer)}
    arrivals0 = cdp.evaluate("window.__benchProbe.bridgeArrivalCount")
    t0 = time.monotonic()
    time.sleep(IDLE_SECONDS)
    elapsed = time.monotonic() - t0
    report(f"idle renderer CPU ({IDLE_SECONDS} s, {idle_settle_s:g} s settled)", 100 * (cpu_seconds(renderer) - cpu0["renderer"]) / elapsed, "% core")
    report(f"idle program CPU ({IDLE_SECONDS} s, {idle_settle_s:g} s settled)", 100 * (cpu_seconds(desktop.pid) - cpu0["program"]) / elapsed, "% core")
    report("idle: packets that reached the page", cdp.evaluate("window.__benchProbe.bridgeArrivalCount") - arrivals0, "")

    def painted_at(text, limit_s):
        """The wall-clock ms at which the frame showing the text was done, or None."""
        painted = cdp.evaluate(f"window.__benchProbe.whenPainted({json.dumps(text)}, {limit_s * 1000})",
                               timeout=limit_s + 30)
        if painted is None:
            return None
        return painted, painted + cdp.evaluate("performance.timeOrigin")

    # The vsync interval, to count the frame intervals from a packet's arrival to the frame showing it.
    interval = cdp.evaluate("window.__benchProbe.frameInterval(30)", timeout=60)
    origin = cdp.evaluate("performance.timeOrigin")
    to_paint, in_page, to_arrival, transfer = [], [], [], []
    packet_bytes, handled, settled = [], [], []
    frames0 = frames_drawn() if frames_drawn else None
    busy0 = {"program": cpu_seconds(desktop.pid), "window's thread": thread_cpu_seconds(desktop.pid, desktop.pid),
             "renderer": cpu_seconds(renderer)}
    x_server = x_server_pid()
    if x_server:
        busy0["X server"] = cpu_seconds(x_server)
    threads0 = {"program": threads_cpu_seconds(desktop.pid), "renderer": threads_cpu_seconds(renderer)}
    program_name = os.path.basename(desktop.args[0])[:15]
    core0 = core_cpu_seconds(desktop.pid, program_name)
    faults0 = {"program": minor_faults(desktop.pid), "renderer": minor_faults(renderer)}
    packets0 = cdp.evaluate("window.__benchProbe.bridgeArrivalCount")
    # The packets holding each text are looked up after the run: the search is the benchmark's own
    # work, kept out of the CPU per event. The page keeps the data of its newest 48 packets.
    painted_events = []
    for i in range(events):
        text = f"bench d{i} 0"
        since = cdp.evaluate(f"window.__benchProbe.watch({json.dumps(text)}), performance.now()")
        _, last = server.post(1, 0, f"d{i}")
        painted = painted_at(text, 120)
        if painted is None:
            missing.append(text)
            continue
        to_paint.append(painted[1] - last)
        painted_events.append((text, since, last, painted[0]))
        cdp.evaluate(f"window.__benchProbe.unwatch({json.dumps(text)})")
        time.sleep(0.25)
    frames = frames_drawn() if frames_drawn else None
    busy = {"program": cpu_seconds(desktop.pid), "window's thread": thread_cpu_seconds(desktop.pid, desktop.pid),
            "renderer": cpu_seconds(renderer)}
    if x_server:
        busy["X server"] = cpu_seconds(x_server)
    threads = {"program": threads_cpu_seconds(desktop.pid), "renderer": threads_cpu_seconds(renderer)}
    core = core_cpu_seconds(desktop.pid, program_name) - core0
    faults = {"program": minor_faults(desktop.pid), "renderer": minor_faults(renderer)}
    packets = cdp.evaluate("window.__benchProbe.bridgeArrivalCount") - packets0
    for text, since, last, painted in painted_events:
        arrived = cdp.evaluate(f"window.__benchProbe.bridgeArrivalHolding({json.dumps(text)}, {since})", timeout=60)
        if arrived is None:
            missing.append(f"the arrival of {text}")
            continue
        in_page.append(painted - arrived["t"])
        to_arrival.append(origin + arrived["t"] - last)
        if arrived["answered"] is not None:
            transfer.append(arrived["t"] - arrived["answered"])
        packet_bytes.append(arrived["bytes"])
        if arrived["handled"] is not None:
            handled.append(arrived["handled"])
        if arrived["settled"] is not None:
            settled.append(arrived["settled"])
    if os.environ.get("PELMARIS_BENCH_VERBOSE"):
        print("arrival to painted:", " ".join(f"{v:.0f}" for v in in_page), file=sys.stderr)
        print("server to painted:", " ".join(f"{v:.0f}" for v in to_paint), file=sys.stderr)
    report("event: arrival to painted, median", quantile(in_page, 0.5), "ms")
    report("event: arrival to painted, p95", quantile(in_page, 0.95), "ms")
    report("event: server event to painted, median", quantile(to_paint, 0.5), "ms")
    report("event: server event to painted, p95", quantile(to_paint, 0.95), "ms")
    # The desktop's own part before the page: the core's work, then the packet's way through the
    # app scheme (from the answer's headers reaching the page to the request's load).
    report("event: server event to arrival, median", quantile(to_arrival, 0.5), "ms")
    report("event: server event to arrival, p95", quantile(to_arrival, 0.95), "ms")
    if transfer:
        # Only packets that come by request to the app scheme have a transfer of their own.
        report("event: packet transfer (headers to load), median", quantile(transfer, 0.5), "ms")
        report("event: packet transfer (headers to load), p95", quantile(transfer, 0.95), "ms")
    # What the page does with the packet: the handler puts the whole state together from the
    # changes; then, in a microtask, the state is decoded and what changed rendered.
    report("event: packets that reached the page per event", packets / max(1, events), "")
    report("event: packet bytes, median", quantile(packet_bytes, 0.5), "B")
    report("event: packet bytes, max", max(packet_bytes, default=float("nan")), "B")
    report("event: page handler (reassembly), median", quantile(handled, 0.5), "ms")
    report("event: page handler (reassembly), p95", quantile(handled, 0.95), "ms")
    report("event: handler to decoded and rendered, median", quantile(settled, 0.5), "ms")
    report("event: handler to decoded and rendered, p95", quantile(settled, 0.95), "ms")
    report("frames: vsync interval", interval, "ms")
    # What no page work can go below: a one-node change timed to its painted frame in the same way.
    floor = cdp.evaluate("window.__benchProbe.frameFloor(100)", timeout=120)
    report("floor: one-node change to painted, median", quantile(floor, 0.5), "ms")
    report("floor: one-node change to painted, p95", quantile(floor, 0.95), "ms")
    spans = [max(1, math.ceil(v / interval)) for v in in_page]
    for n, label in ((1, "1 frame interval or less"), (2, "1 to 2 frame intervals"), (3, "over 2 frame intervals")):
        count = sum(1 for span in spans if min(span, 3) == n)
        report(f"frames: arrival to painted, {label}", f"{count}/{len(spans)}", "")
    # CPU per event, the 0.25 s pauses between events included.
    for name, before in busy0.items():
        report(f"event: {name} CPU per event", 1000 * (busy[name] - before) / max(1, events), "ms")
    for name, before in faults0.items():
        report(f"event: {name} page faults per event", (faults[name] - before) / max(1, events), "")
    both = busy["program"] - busy0["program"] + busy["renderer"] - busy0["renderer"]
    per_event = 1000 * both / max(1, events)
    report("event: program + renderer CPU per event", per_event, "ms")
    floor_cpu, floor_io, floor_threads = one_node_cpu(cdp, desktop.pid, renderer, events)
    report("floor: one-node change, program + renderer CPU", floor_cpu, "ms")
    event_io = io_threads_ms(threads, threads0, events)
    for process in ("program", "renderer"):
        report(f"event: {process} IO threads CPU per event", event_io[process], "ms")
        report(f"floor: {process} IO threads CPU per change", floor_io[process], "ms")
    report("event CPU / one-node change CPU", per_event / floor_cpu if floor_cpu > 0 else float("nan"), "x")
    # The events above are the first after the login, and carry what only the first ones pay: the
    # script engine compiling the message path, the sound effects' first plays. The same again
    # with all of that done is what each further message costs.
    warm, warm_io, warm_threads = event_series_cpu(cdp, server, desktop.pid, renderer, events, "w")
    report(f"event, warm (after the first {events}): program + renderer CPU", warm, "ms")
    report("event, warm: program IO threads CPU", warm_io["program"], "ms")
    report("event, warm: renderer IO threads CPU", warm_io["renderer"], "ms")
    report("warm event CPU / one-node change CPU", warm / floor_cpu if floor_cpu > 0 else float("nan"), "x")
    # What a request costs the IO threads, whatever it carries, beside what an event's packet does.
    one_request, request_io = request_cpu(cdp, desktop.pid, renderer, 200)
    report("app-scheme request (a few bytes): program + renderer CPU", one_request, "ms")
    report("app-scheme request: program IO threads CPU", request_io["program"], "ms")
    report("app-scheme request: renderer IO threads CPU", request_io["renderer"], "ms")
    one_call, call_io = webchannel_cpu(cdp, desktop.pid, renderer, 200)
    report("bridge call round trip (QWebChannel): program + renderer CPU", one_call, "ms")
    report("bridge call round trip: program IO threads CPU", call_io["program"], "ms")
    report("bridge call round trip: renderer IO threads CPU", call_io["renderer"], "ms")
    still, still_io, _ = still_event_cpu(cdp, server, desktop.pid, renderer, max(1, events // 2))
    report("event, arrival motion off: program + renderer CPU", still, "ms")
    report("event, arrival motion off: program IO threads CPU", still_io["program"], "ms")
    report("event, arrival motion off: renderer IO threads CPU", still_io["renderer"], "ms")
    report("event, arrival motion off / one-node change CPU", still / floor_cpu if floor_cpu > 0 else float("nan"), "x")
    report("event: core CPU per event (runtime, blocking pool)", 1000 * core / max(1, events), "ms")
    # The busiest threads of each process (0.5 ms per event or more), each beside its floor.
    for process, after in threads.items():
        spent = sorted(((seconds - threads0[process].get(name, 0.0), name) for name, seconds in after.items()),
                       reverse=True)
        for seconds, name in spent:
            if seconds * 1000 / max(1, events) >= 0.5:
                report(f"event: {process} thread {name[:24]} CPU", 1000 * seconds / max(1, events), "ms")
                report(f"event, warm: {process} thread {name[:24]} CPU", warm_threads[process].get(name, 0.0), "ms")
                report(f"floor: {process} thread {name[:24]} CPU", floor_threads[process].get(name, 0.0), "ms")
    if frames_drawn:
        # None drawn: the window draws through the GPU (or OpenGL), which logs no frames here.
        drawn = frames - frames0
        report("event: frames the window drew in software per event",
               drawn / max(1, events) if drawn else "none", "")

    def stream(tag, count, gap_us, title, every=0):
        text = f"bench {tag} {count - 1}"
        cdp.evaluate(f"window.__benchProbe.watch({json.dumps(text)})")
        # Messages along the way, to see whether the page falls behind before the last one.
        sampled = list(range(0, count - 1, every)) if every else []
        for i in sampled:
            cdp.evaluate(f"window.__benchProbe.watch({json.dumps(f'bench {tag} {i}')})")
        arrivals = cdp.evaluate("window.__benchProbe.bridgeArrivalCount")
        sampler = PeakMemory({"program": desktop.pid, "renderer": renderer})
        first, last = server.post(count, gap_us, tag)
        painted = painted_at(text, SHOW_LIMIT_S)
        peaks = sampler.stop()
        report(f"{title}: events emitted within", last - first, "ms")
        if painted is None:
            missing.append(text)
            report(f"{title}: last event to painted", f">{SHOW_LIMIT_S * 1000}", "ms")
        else:
            report(f"{title}: last event to painted", painted[1] - last, "ms")
        report(f"{title}: packets that reached the page",
               cdp.evaluate("window.__benchProbe.bridgeArrivalCount") - arrivals, "")
        if sampled:
            origin = cdp.evaluate("performance.timeOrigin")
            lags = []
            for i in sampled:
                shown_at = cdp.evaluate(f"window.__benchProbe.watches.get({json.dumps(f'bench {tag} {i}')})?.painted ?? null")
                if shown_at is None:
                    missing.append(f"bench {tag} {i}")
                    continue
                # The server sends them evenly spaced; its own first and last times place each one.
                emitted = first + (last - first) * i / (count - 1)
                lags.append(shown_at + origin - emitted)
            if os.environ.get("PELMARIS_BENCH_VERBOSE"):
                print(f"{title}, every {every}th to painted:", " ".join(f"{v:.0f}" for v in lags), file=sys.stderr)
            report(f"{title}: every {every}th event to painted, median", quantile(lags, 0.5), "ms")
            report(f"{title}: every {every}th event to painted, max", max(lags, default=float("nan")), "ms")
        for key, value in peaks.items():
            report(f"{title}: peak {key}", value, "MB")

    stream("b", 500, 0, "burst of 500")
    time.sleep(3)
    report("burst of 500: PSS program 3 s after", pss_mb(desktop.pid), "MB")
    report("burst of 500: PSS renderer 3 s after", pss_mb(renderer), "MB")
    report("burst of 500: USS program 3 s after", uss_mb(desktop.pid), "MB")
    report("burst of 500: USS renderer 3 s after", uss_mb(renderer), "MB")
    stream("s", 250, 20000, "steady 50/s for 5 s", every=10)
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("bench_server")
    parser.add_argument("events", nargs="?", type=int, default=40)
    parser.add_argument("--idle-settle-seconds", type=float, default=0)
    parser.add_argument("--program-log", metavar="FILE",
                        help="keep the program's output (with QT_LOGGING_RULES, Qt's own timings) in FILE")
    parser.add_argument("--window-frames", action="store_true",
                        help="count the frames the window draws in software per event")
    arguments = parser.parse_args()
    program, bench_server = os.path.abspath(arguments.program), os.path.abspath(arguments.bench_server)
    for path in (program, bench_server):
        if not os.access(path, os.X_OK):
            print(f"desktop_bench: missing {path} (build first: cmake --build build)", file=sys.stderr)
            return 2
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None:
            print("desktop_bench: no DISPLAY and no xvfb-run (package xvfb)", file=sys.stderr)
            return 2
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

    server = BenchServer(bench_server)
    home = tempfile.mkdtemp(prefix="pelmaris-desktop-bench-")
    port = free_port()
    environment = program_environment(home, port)
    log_path = arguments.program_log
    if arguments.window_frames:
        log_path = log_path or os.path.join(home, "program.log")
        rules = [rule for rule in environment.get("QT_LOGGING_RULES", "").split(";") if rule]
        environment["QT_LOGGING_RULES"] = ";".join(rules + [SOFTWARE_FRAME_RULE])
    log = open(log_path, "w") if log_path else subprocess.DEVNULL
    desktop = subprocess.Popen([program, "--server-url", server.announced["PELMARIS_TESTSERVER_URL"]],
                               env=environment, stdout=log, stderr=log)
    frames_drawn = (lambda: software_frames_drawn(log_path)) if arguments.window_frames else None
    try:
        print(f"large account in the desktop program ({program})", flush=True)
        target = wait_for(lambda: page_target(port), "the page target", 120)
        cdp = Cdp(target["webSocketDebuggerUrl"])
        missing = measure(cdp, server, desktop, arguments.events, arguments.idle_settle_seconds, frames_drawn)
        if desktop.poll() is not None:
            raise Failed(f"the program ended during the run (status {desktop.returncode})")
    except (Failed, RuntimeError) as error:
        print(f"desktop_bench: {error}", file=sys.stderr)
        return 1
    finally:
        desktop.terminate()
        try:
            desktop.wait(10)
        except subprocess.TimeoutExpired:
            desktop.kill()
        server.close()
        shutil.rmtree(home, ignore_errors=True)
    if missing:
        print(f"desktop_bench: never shown or not measured: {', '.join(missing[:10])}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
