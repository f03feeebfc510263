#!/usr/bin/env python3
"""How the desktop program meets the system it runs on, under Xvfb, against the test chat server.

`make run`'s script without a display and as root, the program alone as root; then one program
on a private session bus without a tray host (and Xvfb has no tray either): the invite code's
copy button writes the X clipboard while the page still cannot read it, and closing the window,
with no tray to bring it back, ends the program.

Usage: desktop_system.py --program P --testserver T --run-script S --output DIR
Exit 77 = skipped (no Xvfb tools).
"""
import os
import signal
import subprocess
import sys
import time

import desktop_app
from cdp import free_port, wait_for
from desktop_app import START_S, STEP_S, Page, js, start_process
from x11 import X11

SCREEN = (1400, 900)
NOT_ROOT = "not run: needs root"
SANDBOX_LINE = "Running as root: the web engine's sandbox is turned off"


class SystemSuite(desktop_app.Suite):
    def __init__(self, args):
        super().__init__(args)
        self.build = os.path.dirname(os.path.dirname(os.path.abspath(args.program)))
        self.root = os.geteuid() == 0

    # --- environment -------------------------------------------------------------------------

    def env(self, name="program", sandbox_off=True):
        """A private home for one program; the sandbox is off for root unless told otherwise."""
        env = desktop_app.private_home_env(os.path.join(self.home, name))
        env.update({
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{free_port()}",
            "PELMARIS_TARAYICI_ACMA": "0",
        })
        if self.root and sandbox_off:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def start_support(self):
        self.start_bus()
        self.server_url = self.start_server()

    def start_program(self):
        env = self.env("program")
        self.program_log = os.path.join(self.output, "program.log")
        self.program, _ = start_process([self.args.program, "--server-url", self.server_url], env,
                                        self.program_log)
        self.processes.append(self.program)
        self.page = Page(int(env["QTWEBENGINE_REMOTE_DEBUGGING"].rsplit(":", 1)[1]))
        self.page.wait("document.readyState === 'complete' && !!document.querySelector('#root > *')",
                       "the interface to render", START_S)

    def login(self):
        page = self.page
        email, password = self.demo_logins[0]
        page.type_into('input[type="email"]', email)
        page.type_into('input[type="password"]', password)
        page.click('button[type="submit"]')
        page.wait("!!document.querySelector('main[data-kullanici]')", "the main shell")

    def open_team_server(self):
        """Selects the demo's team server; returns its text channels' ids by name."""
        page = self.page
        page.click('nav [data-sunucu][title^="Pelmaris Ekibi"]')
        channels = '[data-panel="kanallar"] [data-kanal][data-tur="text"]'
        ids = page.wait(f"""(() => {{
          const found = {{}};
          for (const el of document.querySelectorAll({js(channels)}))
            found[el.textContent.trim()] = el.getAttribute('data-kanal');
          return found.duyurular && found.rastgele ? found : null;
        }})()""", "the team server's text channels")
        return ids

    # --- make run's script and the program alone -----------------------------------------------

    def case_run_script_without_display(self):
        env = self.env("no-display")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        started = time.monotonic()
        done = subprocess.run(["bash", self.args.run_script, self.build], env=env,
                              capture_output=True, text=True, timeout=60)
        said = done.stdout + done.stderr
        assert done.returncode != 0, f"the script succeeded without a display: {said[-600:]!r}"
        assert "graphical session" in done.stderr and "xvfb-run" in done.stderr, \
            f"the script did not say that a graphical session is needed: {said[-600:]!r}"
        # It stops before it starts anything (the demo server would print its logins).
        assert "Demo chat server" not in said, f"the script started the server: {said[-600:]!r}"
        assert time.monotonic() - started < 30, "the script took long to refuse"

    def case_program_as_root_without_sandbox_setting(self):
        if not self.root:
            return NOT_ROOT
        env = self.env("root-alone", sandbox_off=False)
        done = subprocess.run([self.args.program, "--server-url", self.server_url], env=env,
                              capture_output=True, text=True, timeout=120)
        lines = [line for line in (done.stdout + done.stderr).splitlines() if line.strip()]
        assert done.returncode == 1, f"exit {done.returncode}, output {lines[-8:]!r}"
        assert len(lines) == 1, f"expected one line, got {lines[-8:]!r}"
        assert "root" in lines[0] and "QTWEBENGINE_DISABLE_SANDBOX=1" in lines[0], lines[0]

    def case_run_script_as_root(self):
        if not self.root:
            return NOT_ROOT
        env = self.env("run-script", sandbox_off=False)
        port = int(env["QTWEBENGINE_REMOTE_DEBUGGING"].rsplit(":", 1)[1])
        script, lines = start_process(["bash", self.args.run_script, self.build], env,
                                      os.path.join(self.output, "run-script.log"),
                                      start_new_session=True)
        try:
            lines.wait(SANDBOX_LINE, STEP_S)
            lines.wait("Demo chat server: ", STEP_S)
            page = Page(port)
            page.wait("document.readyState === 'complete' && !!document.querySelector('input[type=password]')",
                      "the program's login screen", START_S)
            page.cdp.close()
            assert script.poll() is None, f"the script ended with {script.returncode}"
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGTERM)
            try:
                script.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait()

    # --- one program without a tray ------------------------------------------------------------

    def case_log_in(self):
        self.start_program()
        self.login()

    def clipboard(self):
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              text=True, timeout=30)
        return done.stdout if done.returncode == 0 else None

    def case_copy_invite_code(self):
        page = self.page
        self.open_team_server()
        page.click('[data-eylem="davet-kodu"]')
        dialog = 'dialog[open]'
        copy = f'{dialog} .davet-satiri button'
        page.wait(f"!!document.querySelector({js(copy)}) && !document.querySelector({js(copy)}).disabled",
                  "the invite code")
        code = page.eval(f"document.querySelector('{dialog} .davet-kodu').value")
        assert self.clipboard() != code, "the clipboard held the code before the click"
        page.click(copy)
        page.wait(f"(() => {{ const b = document.querySelector({js(copy)});"
                  " return b.hasAttribute('data-kopyalandi') && b.textContent.trim() === 'Kopyalandı'; })()",
                  "the button to say it copied")
        wait_for(lambda: self.clipboard() == code, f"the X clipboard to hold {code!r}", STEP_S)

        # Reading stays denied, even from a real click (user activation, focused page).
        page.eval("""window.__okuma = undefined;
          document.addEventListener('click', () => {
            const focused = document.hasFocus();
            navigator.clipboard.readText().then(
              (text) => { window.__okuma = {focused, read: text}; },
              (error) => { window.__okuma = {focused, refused: error.name}; });
          }, {once: true, capture: true}); true""")
        page.click(f'{dialog} .davet-kodu')
        attempt = page.wait("window.__okuma", "the page's read attempt to end")
        assert attempt.get("focused"), f"the page had no focus for the read: {attempt}"
        assert attempt.get("refused") == "NotAllowedError", f"the page read the clipboard: {attempt}"
        page.press("Escape")
        page.wait("!document.querySelector('dialog[open]')", "the dialog to close")

    def case_close_without_tray_ends(self):
        x = X11()
        try:
            window = wait_for(self.window, "the main window", STEP_S)
            x.request_close(window)
        finally:
            x.close()
        try:
            code = self.program.wait(timeout=STEP_S)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program runs on, out of sight, after its window was closed")
        assert code == 0, f"the program ended with {code}"

    # --- running -------------------------------------------------------------------------------

    def run(self):
        cases = [
            ("without a display, the run script says a graphical session is needed",
             self.case_run_script_without_display, False),
            ("as root, the program alone stops with one line that says why",
             self.case_program_as_root_without_sandbox_setting, False),
            ("as root, the run script turns the sandbox off, says so, and the program starts",
             self.case_run_script_as_root, False),
            ("log in on a desktop without a tray", self.case_log_in, True),
            ("the invite code's copy button writes the clipboard; the page cannot read it",
             self.case_copy_invite_code, False),
            ("without a tray, closing the window ends the program", self.case_close_without_tray_ends,
             False),
        ]
        return self.run_cases(cases)


if __name__ == "__main__":
    sys.exit(desktop_app.main(SystemSuite, options=("--program", "--testserver", "--run-script", "--output"),
                              tools=("xvfb-run", "xauth", "dbus-daemon", "xclip"), screen=SCREEN,
                              label="desktop system tests"))
