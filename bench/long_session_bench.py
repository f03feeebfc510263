#!/usr/bin/env python3
"""Long session in an active community: the client's memory and database over a long stream.

    bench_long_session [--channels C] [--rounds R] [--length L] [--bound N] [--chunk K]

The web host (the whole core without the desktop window) logs in to the bench server's large
account; the server then streams message_create events of L characters in turn to C text
channels of the viewed community. Two runs, each from a fresh server and a fresh data folder:

  floor  N messages per channel (the bound's worth): what a session that keeps N per channel
         holds once every channel is full;
  long   R times as many.

Each run reports the web host's memory (RSS and USS, from /proc/<pid>/smaps_rollup) and the
size of its database (core.sqlite3 and its write-ahead log) after the login and after the last
message is on disk. The stream goes in chunks of K messages, each sent once the previous chunk's
last message is on disk, so no backlog builds up in the client. The machine's load average is
printed at the start and the end.
"""

import argparse
import os
import queue
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import json


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def memory_of(pid):
    """(RSS, USS) in bytes of a process."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1]) * 1024
    uss = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    return fields.get("Rss", 0), uss


def database_size(data_dir):
    """(main file, write-ahead log) in bytes."""
    sizes = []
    for suffix in ("", "-wal"):
        path = os.path.join(data_dir, "core.sqlite3" + suffix)
        sizes.append(os.path.getsize(path) if os.path.exists(path) else 0)
    return tuple(sizes)


class Child:
    """A child process whose standard output is read line by line on a thread."""

    def __init__(self, argv, stdin=None):
        self.process = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line_starting(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no line starting with {prefix!r} within {timeout} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise RuntimeError(f"the process ended before printing {prefix!r}")
            if line.startswith(prefix):
                return line[len(prefix):].strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def query(data_dir, sql, args=()):
    connection = sqlite3.connect(os.path.join(data_dir, "core.sqlite3"), timeout=10)
    try:
        return connection.execute(sql, args).fetchall()
    finally:
        connection.close()


def wait_on_disk(data_dir, message_id, timeout=300):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if query(data_dir, "SELECT 1 FROM messages WHERE id = ?", (message_id,)):
            return
        time.sleep(0.05)
    raise RuntimeError(f"message {message_id} never reached the database")


def wait_settled(data_dir, quiet=1.5, timeout=120):
    """Waits until the message count has not moved for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    since = time.monotonic()
    while time.monotonic() < deadline:
        count = query(data_dir, "SELECT COUNT(*) FROM messages")[0][0]
        if count != last:
            last, since = count, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.1)
    raise RuntimeError("the database never settled")


def measure(pid, data_dir):
    rss, uss = memory_of(pid)
    main, wal = database_size(data_dir)
    rows = query(data_dir, "SELECT COUNT(*) FROM messages")[0][0]
    return {"rss": rss, "uss": uss, "db": main, "wal": wal, "rows": rows}


def run(options, label, messages):
    work = tempfile.mkdtemp(prefix="pelmaris-long-session-")
    data_dir = os.path.join(work, "data")
    server = Child([options.bench_server], stdin=subprocess.PIPE)
    host = None
    try:
        email, password = server.line_starting("PELMARIS_BENCH_LOGIN ", 120).split()
        server.line_starting("PELMARIS_BENCH_VIEW ", 10)
        base_url = server.line_starting("PELMARIS_TESTSERVER_URL ", 10)
        host = Child([options.webhost, "--data-dir", data_dir, "--server-url", base_url])
        host_url = host.line_starting("PELMARIS_WEBHOST_URL ", 60)

        body = json.dumps({"baseUrl": base_url, "mode": "login", "email": email,
                           "password": password}).encode()
        request = urllib.request.Request(host_url + "ipc/gateway_connect", data=body,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=180) as reply:
            reply.read()
        # The login loads the community and the viewed channel's history; let that finish.
        wait_settled(data_dir)
        start = measure(host.process.pid, data_dir)

        began = time.monotonic()
        sent = 0
        while sent < messages:
            count = min(options.chunk, messages - sent)
            server.process.stdin.write(f"stream {count} {options.channels} {options.length}\n")
            server.process.stdin.flush()
            last_id = server.line_starting("streamed ", 120)
            wait_on_disk(data_dir, last_id)
            sent += count
        seconds = time.monotonic() - began
        time.sleep(1.0)
        end = measure(host.process.pid, data_dir)
        return {"label": label, "messages": messages, "seconds": seconds, "start": start,
                "end": end}
    finally:
        if host:
            host.stop()
        if server.process.poll() is None:
            server.process.stdin.close()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def mb(value):
    return f"{value / (1024 * 1024):7.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("webhost")
    parser.add_argument("bench_server")
    parser.add_argument("--channels", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--length", type=int, default=400)
    parser.add_argument("--bound", type=int, default=200)
    parser.add_argument("--chunk", type=int, default=1000)
    options = parser.parse_args()
    if min(options.channels, options.rounds, options.bound, options.chunk) < 1 or \
            options.length < 0:
        parser.error("--channels, --rounds, --bound and --chunk must be positive")

    floor_messages = options.bound * options.channels
    load_start = load_average()
    results = []
    try:
        results.append(run(options, "floor", floor_messages))
        results.append(run(options, "long", floor_messages * options.rounds))
    except (RuntimeError, OSError) as error:
        print(f"bench_long_session: {error}", file=sys.stderr)
        return 1
    load_end = load_average()

    print(f"long session: message_create events of {options.length} characters, in turn to "
          f"{options.channels} text channels of the large account's viewed community; "
          f"floor = {options.bound} per channel, long = {options.rounds} times that")
    print(f"load average: {load_start} at the start, {load_end} at the end "
          f"({os.cpu_count()} cores)")
    print()
    print(f"{'run':<6} {'messages':>9} {'msg/s':>7} | {'RSS MB':>15} | {'USS MB':>15} | "
          f"{'db MB':>15} | {'wal MB':>7} | {'rows':>13}")
    print(f"{'':<6} {'':>9} {'':>7} | {'start':>7} {'end':>7} | {'start':>7} {'end':>7} | "
          f"{'start':>7} {'end':>7} | {'end':>7} | {'start':>6} {'end':>6}")
    for r in results:
        s, e = r["start"], r["end"]
        rate = r["messages"] / r["seconds"] if r["seconds"] > 0 else 0
        print(f"{r['label']:<6} {r['messages']:>9} {rate:>7.0f} | {mb(s['rss'])} {mb(e['rss'])} | "
              f"{mb(s['uss'])} {mb(e['uss'])} | {mb(s['db'])} {mb(e['db'])} | {mb(e['wal'])} | "
              f"{s['rows']:>6} {e['rows']:>6}")
    floor, long = results[0]["end"], results[1]["end"]
    print()
    print(f"long end minus floor end: RSS {mb(long['rss'] - floor['rss']).strip()} MB, "
          f"USS {mb(long['uss'] - floor['uss']).strip()} MB, "
          f"database {mb(long['db'] + long['wal'] - floor['db'] - floor['wal']).strip()} MB "
          f"(main file and log)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
