#!/usr/bin/env python3
"""The desktop program as a user runs it, under Xvfb, against the test chat server.

Starts build/bin/pelmaris with `--server-url` on a private data directory, a private session bus
with a stand-in tray host, fake media devices and the DevTools protocol on a free loopback port,
and drives its page over raw CDP: clicks and keys are real input events (so user activation is
real), the window is closed the way a window manager closes it (X11 WM_DELETE_WINDOW) and the
tray icon is clicked through its own D-Bus interface. Cases run in order on one program; a case
that fails is reported with a screenshot and the program's output (the page's console among
it), kept in the output folder.

Usage: desktop_app.py --program P --testserver T --tray-watcher W --output DIR
Exit 77 = skipped (no Xvfb tools).
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from cdp import Cdp, free_port, page_target, wait_for
from x11 import X11

SKIP = 77
SCREEN = (1600, 1000)
# Generous: a loaded two-core machine takes long to start Chromium and to build voice.
START_S = 120
STEP_S = 60

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def js(value):
    return json.dumps(value)


class Lines:
    """Reads a child's standard output line by line on a thread, keeping every line."""

    def __init__(self, stream, log_path):
        self.lines = []
        self.cond = threading.Condition()
        self.log = open(log_path, "w")
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode(errors="replace").rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait(self, prefix, timeout, after=0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[after:]:
                    if line.startswith(prefix):
                        return line[len(prefix):].strip()
                left = end - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"timed out waiting for a line {prefix!r}")
                self.cond.wait(left)


def start_process(argv, env, log_path, **kwargs):
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               **kwargs)
    return process, Lines(process.stdout, log_path)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Page:
    """The program's page over CDP, with user-like input."""

    def __init__(self, port):
        self.port = port
        target = wait_for(lambda: page_target(port), "the page target", START_S)
        # No protocol domain is enabled: with Runtime or Page enabled, Qt 6.4's page never gets
        # its full-screen request through. The page's console reaches the program's output.
        self.cdp = Cdp(target["webSocketDebuggerUrl"])

    def eval(self, expression, timeout=30):
        return self.cdp.evaluate(expression, timeout=timeout)

    def wait(self, expression, what, timeout=STEP_S):
        return wait_for(lambda: self.eval(expression), what, timeout, interval=0.3)

    def center(self, selector):
        """Centre of the first visible, enabled element matching `selector`, scrolled into view."""
        return self.eval(f"""(() => {{
          const el = [...document.querySelectorAll({js(selector)})].find(e => {{
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.height > 0 && !e.disabled;
          }});
          if (!el) return null;
          el.scrollIntoView({{block: 'center', inline: 'center'}});
          const r = el.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        }})()""")

    def click(self, selector, timeout=STEP_S):
        x, y = wait_for(lambda: self.center(selector), f"{selector} to be clickable", timeout)
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.cdp.call("Input.dispatchMouseEvent", {
                "type": kind, "x": x, "y": y, "button": "left" if kind != "mouseMoved" else "none",
                "clickCount": 1 if kind != "mouseMoved" else 0,
            })

    def type_into(self, selector, text):
        self.click(selector)
        self.wait(f"document.activeElement === document.querySelector({js(selector)})",
                  f"{selector} to take the focus")
        self.cdp.call("Input.insertText", {"text": text})

    def press(self, key):
        codes = {"Enter": (13, "\r"), "Escape": (27, "")}
        code, text = codes[key]
        down = {"type": "keyDown", "key": key, "code": key, "windowsVirtualKeyCode": code,
                "nativeVirtualKeyCode": code}
        if text:
            down["text"] = text
        self.cdp.call("Input.dispatchKeyEvent", down)
        self.cdp.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": key,
                                                 "windowsVirtualKeyCode": code,
                                                 "nativeVirtualKeyCode": code})

    def screenshot(self, path):
        data = self.cdp.call("Page.captureScreenshot", {"format": "png"}, timeout=30)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def private_home_env(home):
    """The environment without the engine's own settings, with home and XDG folders under `home`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QTWEBENGINE_")}
    for name, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env


class Suite:
    # More options for the test server (desktop_servers.py asks for its control surface).
    server_options = ()

    def __init__(self, args):
        self.args = args
        self.output = os.path.abspath(args.output)
        shutil.rmtree(self.output, ignore_errors=True)
        os.makedirs(self.output)
        self.home = tempfile.mkdtemp(prefix="pelmaris-desktop-")
        self.results = []
        self.processes = []
        self.page = None
        self.program = None
        self.program_log = None

    # --- environment -------------------------------------------------------------------------

    def env(self):
        env = private_home_env(self.home)
        env.update({
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --use-fake-device-for-media-stream",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.debug_port}",
            "PELMARIS_TARAYICI_ACMA": "0",
        })
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def start_bus(self, name="bus", extra_config=""):
        """A private session bus for the programs this suite starts (`extra_config`: more of the
        bus's configuration elements); its address, also kept as the suite's bus."""
        bus_dir = os.path.join(self.home, name)
        os.makedirs(bus_dir)
        config = os.path.join(self.home, f"{name}.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir).replace("</busconfig>",
                                                           extra_config + "</busconfig>"))
        bus, bus_lines = start_process(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            dict(os.environ), os.path.join(self.output, f"{name}.log"))
        self.processes.append(bus)
        self.bus_address = wait_for(lambda: bus_lines.lines and bus_lines.lines[0], "the bus", 30)
        return self.bus_address

    def start_support(self):
        self.start_bus()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        watcher, self.tray_lines = start_process([self.args.tray_watcher], env,
                                                 os.path.join(self.output, "tray-watcher.log"))
        self.processes.append(watcher)
        self.tray_lines.wait("PELMARIS_TRAY_WATCHER_READY", 30)

        self.server_url = self.start_server()
        self.login = self.demo_logins[0]
        self.debug_port = free_port()

    def start_server(self, port=None, log_name="testserver.log"):
        """The demo test server (on `port` when given, so a restart keeps its address); its URL."""
        argv = [self.args.testserver, "--demo"] + (["--port", str(port)] if port else [])
        argv += list(self.server_options)
        self.server, self.server_lines = start_process(argv, dict(os.environ),
                                                       os.path.join(self.output, log_name))
        self.processes.append(self.server)
        url = self.server_lines.wait("PELMARIS_TESTSERVER_URL ", 60)
        self.demo_logins = [l.split()[1:3] for l in self.server_lines.lines
                            if l.startswith("PELMARIS_TESTSERVER_DEMO ")]
        return url

    def start_program(self):
        log_path = os.path.join(self.output, "program.log")
        self.program_log = log_path
        self.program, self.program_lines = start_process(
            [self.args.program, "--server-url", self.server_url], self.env(), log_path)
        self.processes.append(self.program)
        self.page = Page(self.debug_port)
        self.page.wait("document.readyState === 'complete' && !!document.querySelector('#root > *')",
                       "the interface to render", START_S)

    def window(self):
        """The program's mapped main window (an X11 id), or None while it is hidden."""
        x = X11()
        try:
            windows = x.top_levels(self.program.pid)
            return windows[0] if windows else None
        finally:
            x.close()

    def request_window_close(self):
        """Asks the main window to close the way a window manager does (WM_DELETE_WINDOW)."""
        x = X11()
        try:
            x.request_close(wait_for(self.window, "the main window", STEP_S))
        finally:
            x.close()

    def geometry(self):
        x = X11()
        try:
            return x.geometry(wait_for(self.window, "the main window", STEP_S))
        finally:
            x.close()

    # --- cases ---------------------------------------------------------------------------------

    def case_bad_server_url(self):
        env = self.env()
        env.pop("DISPLAY", None)  # nothing of the window may be needed to refuse the address
        env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{free_port()}"
        for url in ("ftp://sohbet.example", "http://", "sohbet.example", "http://a.example/yol?x=1"):
            done = subprocess.run([self.args.program, "--server-url", url], env=env,
                                  capture_output=True, timeout=60)
            stderr = done.stderr.decode(errors="replace")
            assert done.returncode == 2, f"{url!r}: exit {done.returncode}, stderr {stderr[-400:]!r}"
            assert "gecersiz sunucu adresi" in stderr, f"{url!r}: stderr {stderr[-400:]!r}"

    def case_login_with_server_url(self):
        self.start_program()
        page = self.page
        page.wait(f"(document.querySelector('.giris-ipucu') || {{}}).textContent === {js('Sunucu: ' + self.server_url)}",
                  "the login screen to show the given server")
        email, password = self.login
        page.type_into('input[type="email"]', email)
        page.type_into('input[type="password"]', password)
        page.click('button[type="submit"]')
        page.wait("!!document.querySelector('main[data-kullanici]')", "the main shell")

    def case_send_message(self):
        page = self.page
        page.click('nav [data-sunucu]')
        text_channel = '[data-panel="kanallar"] [data-kanal][data-tur="text"]'
        page.wait(f"!!document.querySelector({js(text_channel)})", "a text channel")
        if not page.eval(f"document.querySelector({js(text_channel)}).hasAttribute('data-secili')"):
            page.click(text_channel)
        text = f"Masaustunden merhaba {os.getpid()}"
        composer = 'input[data-alan="mesaj"][aria-label="Mesaj yaz…"]'
        page.wait(f"!!document.querySelector({js(composer)}) && !document.querySelector({js(composer)}).disabled",
                  "the composer")
        page.type_into(composer, text)
        page.press("Enter")
        mine = '[data-yuva="sohbet"] [data-mesaj-id][data-benim]'
        page.wait(f"[...document.querySelectorAll({js(mine)})].some(m => m.textContent.includes({js(text)}))",
                  "the sent message in the channel")

    VOICE_RUNNING = ("!!document.querySelector('.ses-kontrol') && typeof window.sesGurultuEngelleme === 'function'"
                     " && (window.sesGurultuEngelleme() || {}).grafik === true"
                     " && !document.querySelector('[data-mikrofon-seridi]')")

    def case_join_voice(self):
        page = self.page
        page.click('[data-panel="kanallar"] [data-kanal][data-tur="voice"]')
        page.wait("!!document.querySelector('.ses-kontrol')", "the voice controls")
        # The noise pipeline exists only once its audio context started (resume settled).
        page.wait(self.VOICE_RUNNING, "the audio context running and the microphone open", 90)

    def case_voice_after_reload(self):
        page = self.page
        page.eval("location.reload()")
        page.wait("document.readyState === 'complete' && !!document.querySelector('main[data-kullanici]')",
                  "the main shell after the reload", START_S)
        page.wait(self.VOICE_RUNNING, "voice back after the reload, without a click", 90)

    MUTE = '.ses-kontrol [data-eylem="sustur"]'

    def case_held_enter_toggles_once(self):
        """Enter held 1.5 s on the mute button at the keyboard (XTEST), the display repeating the
        key as it does for any held key: the button is pressed once, whatever form the repeats
        reach the program in."""
        page = self.page
        mute = js(self.MUTE)
        before = page.eval(f"document.querySelector({mute}).getAttribute('aria-pressed')")
        focused = page.eval(f"""(() => {{
          const log = window.heldEnter = {{ clicks: 0, keys: [] }};
          const button = document.querySelector({mute});
          window.addEventListener('click', (e) => {{ if (e.target === button) log.clicks += 1; }}, true);
          for (const type of ['keydown', 'keyup']) {{
            window.addEventListener(type, (e) => {{
              if (e.key === 'Enter') log.keys.push(type + (e.repeat ? '+' : ''));
            }}, true);
          }}
          button.focus();
          return document.activeElement === button;
        }})()""")
        assert focused, "the mute button did not take the focus"
        x = X11()
        try:
            window = wait_for(self.window, "the main window", STEP_S)
            x.focus(window)
            x.set_auto_repeat(True)
            x.watch_keys(window)
            enter = x.keycode(0xFF0D)
            x.key(enter, True)
            time.sleep(1.5)
            x.key(enter, False)
            x.screen_size()
            window_got = [kind for kind, code in x.key_events if code == enter]
        finally:
            x.close()
        # The page's own guard takes repeated keydowns of Enter before this log: the window's
        # X events show the repeat, the page's log what came of it.
        assert window_got.count("press") > 1, f"the display did not repeat the held key: {window_got}"
        # Every key event of the hold has reached the page once the last release has.
        keys = page.wait("(() => { const k = window.heldEnter.keys;"
                         " return k.length > 0 && k[k.length - 1] === 'keyup' ? k : null; })()",
                         "the release of Enter to reach the page")
        clicks = page.eval("window.heldEnter.clicks")
        assert clicks == 1, (f"{clicks} presses of the mute button from one held Enter "
                             f"({window_got.count('press')} presses at the window): {keys}")
        page.wait(f"document.querySelector({mute}).getAttribute('aria-pressed') !== {js(before)}",
                  "the mute button to show the one toggle")
        # Back as it was, for the cases after this one.
        page.click(self.MUTE)
        page.wait(f"document.querySelector({mute}).getAttribute('aria-pressed') === {js(before)}",
                  "the mute button back as it was")

    def case_screen_share(self):
        page = self.page
        page.click('[data-ekran-dugme]')
        page.click('[data-pencere="yayin"] [data-eylem="ekran-sec"]')
        page.wait("window.goruntuIstatistigi().then(s => s.ekran === true"
                  " && document.querySelector('[data-ekran-dugme]').getAttribute('aria-pressed') === 'true')",
                  "the screen share to start")
        assert not page.eval("!!document.querySelector('dialog[open]')"), "a dialog is open"
        page.click('[data-ekran-dugme]')
        page.wait("window.goruntuIstatistigi().then(s => s.ekran === false"
                  " && document.querySelector('[data-ekran-dugme]').getAttribute('aria-pressed') !== 'true')",
                  "the screen share to stop")

    def case_full_screen(self):
        page = self.page
        before = self.geometry()
        screen = SCREEN
        page.click('[data-kamera-dugme]')
        page.click('[data-ben] [data-buyut]')
        page.wait("!!document.querySelector('[data-kamera-sahne]')", "the enlarged camera")

        def entered():
            g = self.geometry()
            return page.eval("!!document.fullscreenElement") and (g[2], g[3]) == screen and g

        def left():
            return page.eval("!document.fullscreenElement") and self.geometry() == before

        page.click('[data-kamera-sahne] [data-tam-ekran]')
        wait_for(entered, f"the window in full screen {screen}", STEP_S)
        page.press("Escape")
        wait_for(left, f"Escape to leave full screen back to {before}", STEP_S)
        # The button leaves full screen too.
        page.click('[data-kamera-sahne] [data-tam-ekran]')
        wait_for(entered, "full screen again", STEP_S)
        page.click('[data-kamera-sahne] [data-tam-ekran]')
        wait_for(left, f"the button to leave full screen back to {before}", STEP_S)
        page.click('[data-kamera-dugme]')
        page.wait("window.goruntuIstatistigi().then(s => s.kamera === false)", "the camera to stop")

    def tray_call(self, path, method, *args):
        service = self.tray_lines.wait("PELMARIS_TRAY_ITEM ", 30)
        done = subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", path,
                               "--method", method, "--", *args],
                              env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, f"{method}: {done.stderr.strip()}"
        return done.stdout

    def close_window(self):
        x = X11()
        try:
            window = wait_for(self.window, "the main window", STEP_S)
            x.request_close(window)
        finally:
            x.close()
        wait_for(lambda: self.window() is None, "the window to hide", STEP_S)
        assert self.program.poll() is None, "closing the window ended the program"

    def case_close_to_tray_and_restore(self):
        page = self.page
        page.eval("window.__geriGeldi = []; window.__PELMARIS_BRIDGE__.listen('pencere-geri-geldi',"
                  " p => window.__geriGeldi.push(p)).then(() => true)")
        self.close_window()
        page.wait("document.visibilityState === 'hidden'", "the page to be hidden")
        # A left click on the tray icon.
        self.tray_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_for(self.window, "the tray icon to bring the window back", STEP_S)
        page.wait("document.visibilityState === 'visible'", "the page to be visible")
        page.wait("JSON.stringify(window.__geriGeldi) === JSON.stringify([{seste: true}])",
                  "the interface to hear that the window came back while in voice")
        # The menu's open item does the same.
        self.close_window()
        layout = self.tray_call("/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        match = re.search(r"\((\d+), \{[^}]*'label': <\"Pelmaris'u aç\">", layout)
        assert match, f"no open item in the tray menu: {layout[:400]}"
        self.tray_call("/MenuBar", "com.canonical.dbusmenu.Event", match.group(1), "clicked",
                       "<0>", "0")
        wait_for(self.window, "the tray menu to bring the window back", STEP_S)

    def case_second_start_hands_over(self):
        self.close_window()
        second = subprocess.run([self.args.program, "--server-url", self.server_url], env=self.env(),
                                capture_output=True, timeout=120)
        assert second.returncode == 0, f"second start exited {second.returncode}: {second.stderr[-400:]!r}"
        assert self.program.poll() is None, "the first program ended"
        wait_for(self.window, "the running program's window to come back", STEP_S)
        self.page.wait("document.visibilityState === 'visible'", "the page to be visible")

    # --- running -------------------------------------------------------------------------------

    def run(self):
        cases = [
            ("an unusable --server-url stops the program with status 2", self.case_bad_server_url, False),
            ("log in through the form against --server-url", self.case_login_with_server_url, True),
            ("send a message and see it", self.case_send_message, False),
            ("join a voice channel: audio context running, microphone open", self.case_join_voice, True),
            ("voice comes back after a reload in the room", self.case_voice_after_reload, False),
            ("a held Enter on the mute button, the display repeating the key, toggles it once",
             self.case_held_enter_toggles_once, False),
            ("start and stop a screen share", self.case_screen_share, False),
            ("enter and leave full screen", self.case_full_screen, False),
            ("close hides to the tray, the tray restores", self.case_close_to_tray_and_restore, False),
            ("a second start hands over to the running program", self.case_second_start_hands_over, False),
        ]
        return self.run_cases(cases)

    def run_cases(self, cases):
        """Runs (name, case, needed) in order; a needed case that fails blocks the rest. A case
        that returns a text was skipped for that reason."""
        blocked = None
        for name, case, needed in cases:
            if blocked:
                self.results.append((name, f"not run: {blocked}"))
                continue
            started = time.monotonic()
            try:
                skipped = case()
                self.results.append((name, None))
                print(f"{'skip' if skipped else 'ok  '} {name} "
                      f"({skipped or f'{time.monotonic() - started:.1f} s'})", flush=True)
            except Exception as error:
                detail = f"{type(error).__name__}: {error}"
                self.results.append((name, detail))
                print(f"FAIL {name}: {detail}", flush=True)
                traceback.print_exc()
                self.keep_evidence(len(self.results))
                if needed:
                    blocked = f"'{name}' failed"
        return all(result is None for _, result in self.results)

    def keep_evidence(self, number):
        if not self.page or (self.program and self.program.poll() is not None):
            return
        try:
            self.page.screenshot(os.path.join(self.output, f"case-{number}.png"))
        except Exception as error:
            print(f"  (no screenshot: {error})")

    def finish(self, passed):
        if self.page:
            self.page.cdp.close()
        for process in reversed(self.processes):
            stop(process)
        if not passed:
            print(f"evidence kept in {self.output}")
            if self.program_log and os.path.exists(self.program_log):
                print("---- program output (tail) ----")
                with open(self.program_log, errors="replace") as f:
                    print(f.read()[-4000:])
        shutil.rmtree(self.home, ignore_errors=True)


SUITE_OPTIONS = ("--program", "--testserver", "--tray-watcher", "--output")
SUITE_TOOLS = ("xvfb-run", "xauth", "dbus-daemon", "gdbus")


def main(suite_class=Suite, options=SUITE_OPTIONS, extra_options=(), tools=SUITE_TOOLS,
         screen=SCREEN, label="desktop tests"):
    """Runs a suite under its own Xvfb (the script starts itself again inside xvfb-run)."""
    parser = argparse.ArgumentParser()
    for option in tuple(options) + tuple(extra_options):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    if os.environ.get("PELMARIS_DESKTOP_XVFB") != "1":
        for tool in tools:
            if shutil.which(tool) is None:
                print(f"SKIP: no {tool}")
                return SKIP
        os.environ["PELMARIS_DESKTOP_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", f"-screen 0 {screen[0]}x{screen[1]}x24 -nolisten tcp",
                               sys.executable] + sys.argv)

    started = time.monotonic()
    suite = suite_class(args)
    passed = False
    try:
        suite.start_support()
        passed = suite.run()
    finally:
        suite.finish(passed)
    failed = [(name, detail) for name, detail in suite.results if detail]
    print(f"{label}: {len(suite.results) - len(failed)} of {len(suite.results)} passed "
          f"in {time.monotonic() - started:.0f} s")
    for name, detail in failed:
        print(f"  FAILED {name}: {detail}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
