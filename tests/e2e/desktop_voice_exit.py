#!/usr/bin/env python3
"""Leaving the voice room on the way out, under Xvfb, against the test chat server.

One user on a private home and a private session bus without a tray host: logged in, in a voice
room, the program is ended once per way (SIGTERM, SIGINT, closing the window with no tray to hide
it in) and the test server must have seen the user leave the room by the time the process is
gone. A start after that restores the saved login, and the user's own channel list must not
show the user still sitting in the room. A second signal during that exit ends the program at
once, by the signal.

Usage: desktop_voice_exit.py --program P --testserver T --output DIR
Exit 77 = skipped (no Xvfb tools).
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import desktop_app
from cdp import free_port, wait_for
from desktop_app import START_S, STEP_S, Page, js, start_process

SCREEN = (1400, 900)
# The exit leaves the room within its own bound of 1.5 s; this only keeps a hung program from
# holding the test.
EXIT_S = 30
VOICE_CHANNEL = '[data-panel="kanallar"] [data-kanal][data-tur="voice"]'
MY_VOICE_SEAT = '[data-panel="kanallar"] [data-ses-uye][data-ben]'


class VoiceExitSuite(desktop_app.Suite):
    def __init__(self, args):
        super().__init__(args)
        self.starts = 0
        self.user_id = None

    # --- environment -------------------------------------------------------------------------

    def env(self):
        """One home for every start, so each next start restores the saved login."""
        env = desktop_app.private_home_env(os.path.join(self.home, "program"))
        env.update({
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu --use-fake-device-for-media-stream"
                                          " --use-fake-ui-for-media-stream",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.debug_port}",
            "PELMARIS_TARAYICI_ACMA": "0",
        })
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def start_support(self):
        self.start_bus()
        argv = [self.args.testserver, "--demo", "--control"]
        self.server, self.server_lines = start_process(argv, dict(os.environ),
                                                       os.path.join(self.output, "testserver.log"))
        self.processes.append(self.server)
        self.server_url = self.server_lines.wait("PELMARIS_TESTSERVER_URL ", 60)
        self.control_url = self.server_lines.wait("PELMARIS_TESTSERVER_CONTROL ", 5)
        self.demo_logins = [l.split()[1:3] for l in self.server_lines.lines
                            if l.startswith("PELMARIS_TESTSERVER_DEMO ")]

    def start_program(self):
        self.starts += 1
        self.debug_port = free_port()
        if self.page:
            self.page.cdp.close()
        self.program_log = os.path.join(self.output, f"program-{self.starts}.log")
        self.program, _ = start_process([self.args.program, "--server-url", self.server_url],
                                        self.env(), self.program_log)
        self.processes.append(self.program)
        self.page = Page(self.debug_port)
        self.page.wait("document.readyState === 'complete' && !!document.querySelector('#root > *')",
                       "the interface to render", START_S)

    def control(self, action, body=None):
        """A request to the test server's control surface; its JSON answer."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"{self.control_url}/{action}", data=data,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)

    def server_voice_room(self):
        """The voice room the test server has the user in ("" for none)."""
        return self.control(f"state?user_id={urllib.parse.quote(self.user_id)}")["voice"]

    # --- steps ---------------------------------------------------------------------------------

    def join_voice(self):
        """Joins the first voice channel; returns its id once the server has the user in it."""
        page = self.page
        page.wait("!!document.querySelector('main[data-kullanici]')", "the main shell", START_S)
        page.click('nav [data-sunucu]')
        page.wait(f"!!document.querySelector({js(VOICE_CHANNEL)})", "a voice channel")
        room = page.eval(f"document.querySelector({js(VOICE_CHANNEL)}).getAttribute('data-kanal')")
        page.click(VOICE_CHANNEL)
        page.wait("!!document.querySelector('.ses-kontrol')", "the voice controls")
        self.user_id = page.wait(
            f"(document.querySelector({js(MY_VOICE_SEAT)}) || {{getAttribute: () => null}})"
            ".getAttribute('data-ses-uye')", "my own seat in the room")
        wait_for(lambda: self.server_voice_room() == room, f"the server to have me in room {room}",
                 STEP_S)
        return room

    def no_stale_seat_after_restart(self):
        """After a start with the saved login, my own list does not show me in a room."""
        page = self.page
        page.wait("!!document.querySelector('main[data-kullanici]')",
                  "the main shell from the saved login", START_S)
        page.click('nav [data-sunucu]')
        page.wait(f"!!document.querySelector({js(VOICE_CHANNEL)})", "a voice channel")
        # The rooms' members arrive with the gateway's subscription, which has happened by now;
        # a short look makes sure none comes after.
        end = time.monotonic() + 3
        while time.monotonic() < end:
            seat = page.eval(f"!!document.querySelector({js(MY_VOICE_SEAT)})")
            voice_bar = page.eval("!!document.querySelector('.ses-kontrol')")
            assert not seat, f"my own list shows me in a room after the restart (voice bar: {voice_bar})"
            time.sleep(0.3)

    def end_by_signal(self, number):
        os.kill(self.program.pid, number)

    # --- cases ---------------------------------------------------------------------------------

    def case_log_in(self):
        self.start_program()
        email, password = self.demo_logins[0]
        page = self.page
        page.type_into('input[type="email"]', email)
        page.type_into('input[type="password"]', password)
        page.click('button[type="submit"]')
        page.wait("!!document.querySelector('main[data-kullanici]')", "the main shell")

    def ending_case(self, end, restart_after=False):
        def case():
            if self.program.poll() is not None:
                self.start_program()
            room = self.join_voice()
            end()
            try:
                code = self.program.wait(timeout=EXIT_S)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"the program still runs {EXIT_S} s after it was asked to end")
            # The leave was written before the process ended; the server may take a moment to
            # have read it, but not a reconnect's worth.
            try:
                wait_for(lambda: self.server_voice_room() == "", "the server to see the leave", 5)
            except RuntimeError:
                # The next case starts from an empty room, whatever this one found.
                self.control("send", {"user_id": self.user_id, "op": "voice_state_update",
                                      "d": {"channel_id": room, "left": True}})
                raise AssertionError(f"the program ended (status {code}) and the server still has "
                                     f"the user in room {room}")
            assert code == 0, f"the program ended with {code}"
            if restart_after:
                self.start_program()
                self.no_stale_seat_after_restart()
        return case

    def case_second_signal(self):
        """SIGTERM, then SIGINT while the first's exit is under way: the second ends the program
        at once, by the signal, without waiting for the orderly exit (which would end with 0)."""
        if self.program.poll() is not None:
            self.start_program()
        room = self.join_voice()
        os.kill(self.program.pid, signal.SIGTERM)
        os.kill(self.program.pid, signal.SIGINT)
        try:
            code = self.program.wait(timeout=EXIT_S)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs {EXIT_S} s after two signals")
        finally:
            # The next case starts from an empty room, whatever this one found.
            self.control("send", {"user_id": self.user_id, "op": "voice_state_update",
                                  "d": {"channel_id": room, "left": True}})
        # Both may be pending when the first is taken: the kernel then hands over SIGINT first.
        assert code in (-signal.SIGTERM, -signal.SIGINT), \
            f"the program ended with {code}, not by the second signal"

    # --- running -------------------------------------------------------------------------------

    def run(self):
        cases = [("log in on a desktop without a tray", self.case_log_in, True)]
        # The first way also starts again: the user's own list must not show the user in the room.
        for name, end, restart_after in (
                ("SIGTERM", lambda: self.end_by_signal(signal.SIGTERM), True),
                ("SIGINT", lambda: self.end_by_signal(signal.SIGINT), False),
                ("closing the window without a tray", self.request_window_close, False)):
            what = "; a new start does not show me in it" if restart_after else ""
            cases.append((f"ended by {name} in a voice room, the server sees the user leave{what}",
                          self.ending_case(end, restart_after), False))
        cases.append(("a second signal during the exit ends the program at once, by the signal",
                      self.case_second_signal, False))
        return self.run_cases(cases)


if __name__ == "__main__":
    sys.exit(desktop_app.main(VoiceExitSuite,
                              options=("--program", "--testserver", "--output"),
                              tools=("xvfb-run", "xauth", "dbus-daemon"), screen=SCREEN,
                              label="desktop voice exit tests"))
