#!/usr/bin/env python3
"""How the desktop program starts and ends, under Xvfb, against the test chat server.

Each case starts the program on a fresh private home and a private session bus without a tray
host (so closing the window ends it): a normal exit prints no warning; a store file it cannot
read is set aside, a fresh one is made and the login screen says so, once; a data folder where no
store can be written shows a dialog and the program ends; a secret service that does not answer
holds back neither the window nor the login screen, and a saved login is restored once it has
answered.

Usage: desktop_startup.py --program P --testserver T --output DIR
Exit 77 = skipped (no Xvfb tools).
"""
import glob
import os
import subprocess
import sys

import desktop_app
import desktop_system
from cdp import free_port, wait_for
from desktop_app import START_S, STEP_S, Page
from x11 import X11

SCREEN = (1400, 900)
IDENTIFIER = "dev.pelmaris.core"
STORE = "core.sqlite3"
# The login screen's notice that the local data was set aside (Turkish, the default language).
SET_ASIDE_NOTICE = "Yerel veriler okunamadı"
NOTICE_JS = ("(() => { const box = document.querySelector('.giris-hata[data-acilis]');"
             " return box ? [box.getAttribute('data-acilis'), box.textContent] : null; })()")
# The program's line when the desktop key store did not answer and the key file serves instead.
KEY_STORE_GAVE_UP = "[core] gizli depo kullanilamiyor"
# What Qt WebEngine prints when a profile is released while a page still uses it.
TEARDOWN_WARNINGS = ("Expect troubles", "still not deleted")


class Launch:
    """One run of the program on its own home, its standard error kept apart."""

    def __init__(self, suite, name, args=(), log_name=None, bus_address=None):
        self.home = os.path.join(suite.home, name)
        self.env = desktop_app.private_home_env(self.home)
        self.port = free_port()
        self.env.update({
            "DBUS_SESSION_BUS_ADDRESS": bus_address or suite.bus_address,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.port}",
            "PELMARIS_TARAYICI_ACMA": "0",
        })
        if os.geteuid() == 0:
            self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.data = os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)
        self.argv = [suite.args.program, "--server-url", suite.server_url, *args]
        self.stdout_path = os.path.join(suite.output, f"{log_name or name}.out.log")
        self.stderr_path = os.path.join(suite.output, f"{log_name or name}.err.log")
        self.process = None
        self.page = None
        self.suite = suite

    def start(self):
        self.process = subprocess.Popen(self.argv, env=self.env,
                                        stdout=open(self.stdout_path, "w"),
                                        stderr=open(self.stderr_path, "w"))
        self.suite.processes.append(self.process)
        self.suite.program = self.process
        self.suite.program_log = self.stderr_path
        return self

    def attach_page(self):
        self.page = Page(self.port)
        self.suite.page = self.page
        return self.page

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def window(self):
        return self.suite.window()

    def close_window(self):
        self.suite.request_window_close()

    def end(self):
        """Closes the window (no tray: that ends the program) and gives the exit status."""
        if self.page:
            self.page.cdp.close()
            self.page = None
        self.close_window()
        try:
            return self.process.wait(timeout=STEP_S)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program runs on after its window was closed")


class StartupSuite(desktop_app.Suite):
    def start_support(self):
        self.start_bus()
        self.server_url = self.start_server()

    def login_screen(self, launch):
        page = launch.attach_page()
        page.wait("document.readyState === 'complete' && !!document.querySelector('input[type=password]')",
                  "the login screen", START_S)
        return page

    def notice(self, page):
        """The login screen's start-up notice: (status, text), or None when it shows none."""
        return page.eval(NOTICE_JS)

    # --- cases ---------------------------------------------------------------------------------

    def case_normal_exit_prints_no_warning(self):
        launch = Launch(self, "plain").start()
        self.login_screen(launch)
        code = launch.end()
        assert code == 0, f"the program ended with {code}"
        said = launch.stderr()
        warned = [line for line in said.splitlines() if any(w in line for w in TEARDOWN_WARNINGS)]
        assert not warned, f"the exit printed the web engine's warning: {warned}"

    def case_unreadable_store_is_set_aside(self):
        launch = Launch(self, "damaged")
        os.makedirs(launch.data, mode=0o700)
        damaged = os.urandom(8192)
        with open(os.path.join(launch.data, STORE), "wb") as f:
            f.write(damaged)
        # Its journals go with it as they were (SQLite removes a WAL it finds no use for).
        journals = {suffix: os.urandom(4096) for suffix in ("-wal", "-shm")}
        for suffix, content in journals.items():
            with open(os.path.join(launch.data, STORE + suffix), "wb") as f:
                f.write(content)
        launch.start()
        page = self.login_screen(launch)
        status, text = page.wait(f"(() => {{ const n = ({NOTICE_JS}); "
                                 "return n && n[0] === 'set_aside' ? n : null; })()",
                                 "the notice that the local data was set aside")
        assert SET_ASIDE_NOTICE in text, f"the notice says {text!r}"
        page.screenshot(os.path.join(self.output, "set-aside-notice.png"))
        kept = [path for path in glob.glob(os.path.join(launch.data, STORE + ".okunamadi-*"))
                if not path.endswith(tuple(journals))]
        assert len(kept) == 1, f"set aside: {kept}"
        with open(kept[0], "rb") as f:
            assert f.read() == damaged, "the set-aside file is not the old store as it was"
        for suffix, content in journals.items():
            with open(kept[0] + suffix, "rb") as f:
                assert f.read() == content, f"the set-aside {suffix} is not the old one as it was"
        assert os.path.getsize(os.path.join(launch.data, STORE)) > 0, "no fresh store was made"
        assert launch.end() == 0
        # Said once: the next start finds a good store and says nothing.
        again = Launch(self, "damaged")
        again.start()
        page = self.login_screen(again)
        assert self.notice(page) is None, f"the next start still shows {self.notice(page)}"
        assert again.end() == 0

    def case_unwritable_folder_shows_a_dialog(self):
        if os.geteuid() != 0:
            return "not run: a read-only mount needs root"
        launch = Launch(self, "read-only")
        os.makedirs(launch.data, mode=0o700)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", launch.data],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            return f"not run: mounting a tmpfs is not allowed here ({mounted.stderr.strip()})"
        try:
            launch.start()
            dialog = wait_for(launch.window, "the dialog", START_S)
            assert launch.process.poll() is None, "the program ended without waiting for the dialog"
            said = launch.stderr()
            assert launch.data in said and "Read-only file system" in said, \
                f"the folder and the reason were not given: {said[-600:]!r}"
            x = X11()
            try:
                x.request_close(dialog)
            finally:
                x.close()
            code = launch.process.wait(timeout=STEP_S)
            assert code == 1, f"the program ended with {code}"
        finally:
            subprocess.run(["umount", "-l", launch.data], capture_output=True)

    def start_silent_secret_service(self):
        """A bus whose secret service is started on demand and never comes up: every question to
        the desktop key store waits until the program gives up on it. Its address."""
        services = os.path.join(self.home, "silent-secrets")
        os.makedirs(services)
        with open(os.path.join(services, "org.freedesktop.secrets.service"), "w") as f:
            f.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 120\n")
        main_bus = self.bus_address
        address = self.start_bus("silent-bus", f"<servicedir>{services}</servicedir>"
                                 '<limit name="service_start_timeout">300000</limit>')
        self.bus_address = main_bus
        return address

    def case_silent_key_store_holds_nothing_back(self):
        bus = self.start_silent_secret_service()
        first = Launch(self, "silent-keys", log_name="silent-keys-first", bus_address=bus).start()
        self.login_screen(first)
        assert KEY_STORE_GAVE_UP not in first.stderr(), \
            "the login screen came only after the program had given up on the key store"
        wait_for(lambda: KEY_STORE_GAVE_UP in first.stderr(), "the program to give up on the key store",
                 START_S)
        desktop_system.SystemSuite.login(self)
        assert first.end() == 0

        # The saved login: the window shows at once, and the session comes back once the key
        # store has had its say.
        again = Launch(self, "silent-keys", log_name="silent-keys-again", bus_address=bus).start()
        page = again.attach_page()
        page.wait("!!document.querySelector('[data-acilis=\"baglaniyor\"], main[data-kullanici]')",
                  "the window's first screen", START_S)
        assert KEY_STORE_GAVE_UP not in again.stderr(), \
            "the window came only after the program had given up on the key store"
        page.wait("!!document.querySelector('main[data-kullanici]')", "the saved login to be restored",
                  START_S)
        assert KEY_STORE_GAVE_UP in again.stderr(), "the session was restored without its key"
        assert again.end() == 0

    # --- running -------------------------------------------------------------------------------

    def run(self):
        cases = [
            ("a normal exit prints no warning on the terminal", self.case_normal_exit_prints_no_warning,
             False),
            ("a store that cannot be read is set aside, and the login screen says so once",
             self.case_unreadable_store_is_set_aside, False),
            ("a data folder that takes no store shows a dialog naming it, then the program ends",
             self.case_unwritable_folder_shows_a_dialog, False),
            ("a secret service that does not answer holds back neither the window nor the login "
             "screen; the saved login comes back once it has answered",
             self.case_silent_key_store_holds_nothing_back, False),
        ]
        return self.run_cases(cases)


if __name__ == "__main__":
    sys.exit(desktop_app.main(StartupSuite, options=("--program", "--testserver", "--output"),
                              tools=("xvfb-run", "xauth", "dbus-daemon"), screen=SCREEN,
                              label="desktop start-up tests"))
