#!/usr/bin/env python3
"""Servers coming and going in the desktop program, under Xvfb, against the demo test server.

Runs the program as desktop_app.py does (same environment, same user-like input over DevTools),
logged in as a demo member who owns nothing, while another demo user (the owner of both demo
servers) acts over the server's REST interface:
- a server created, or joined by invite, from the home view (the friends page or a direct
  message) is shown at once: its channel list, and the composer on its first text channel;
- after a kick, a ban or the server's deletion, the server shown next has its categories,
  members and role colours, as selecting it shows them;
- in the program's own engine, a 32-character unbroken name is shortened in the active-now
  panel and in my own member row, where "(sen)" after it stays whole;
- when the server refuses the refresh token mid-session (every session revoked while connected,
  or the server restarted), the login screen says the session expired and no saved session is
  left: not on the login card, not at the next start.

Usage: desktop_servers.py --program P --testserver T --tray-watcher W --output DIR
Exit 77 = skipped (no Xvfb tools).
"""
import json
import os
import signal
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import desktop_app
from desktop_app import STEP_S, Suite, js, stop
from cdp import wait_for

HOME_BUTTON = "nav .ana-dugme"
CHANNELS = '[data-panel="kanallar"]'
COMPOSER = 'input[data-alan="mesaj"]'
LOGIN_FORM = 'input[type="email"]'
MAIN_SHELL = "main[data-kullanici]"
EXPIRED_TEXT = "Oturumun sona erdi. Yeniden giriş yap."

# What the page shows of the selected server, read in one go.
SHOWN = f"""(() => {{
  const all = (s) => [...document.querySelectorAll(s)];
  const one = (s) => document.querySelector(s);
  const composer = one({js(COMPOSER)});
  return {{
    home: !!one('nav .ana-dugme[data-secili]'),
    server: (one('nav [data-sunucu][data-secili]') || {{dataset: {{}}}}).dataset.sunucu || null,
    firstServer: (one('nav [data-sunucu]') || {{dataset: {{}}}}).dataset.sunucu || null,
    heading: (one({js(CHANNELS + ' .panel-baslik')}) || {{}}).textContent || null,
    textChannels: all({js(CHANNELS + ' [data-kanal][data-tur="text"]')}).map(e => e.dataset.kanal),
    activeChannel: (one({js(CHANNELS + ' [data-kanal][data-secili]')}) || {{dataset: {{}}}}).dataset.kanal || null,
    categories: all({js(CHANNELS + ' [data-kategori-basligi]')}).map(e => e.dataset.ad),
    groups: all('[data-panel="uyeler"] .uye-grubu').map(e => e.textContent),
    members: all('[data-panel="uyeler"] [data-uye]').map(e =>
      [e.dataset.uye, getComputedStyle(e.querySelector('.uye-adi > bdi')).color]).sort(),
    composer: !!composer && !composer.disabled,
  }};
}})()"""

# How a name is drawn: whether its element shortens it with an ellipsis, the element's box and its
# panel's, whether the panel scrolls sideways, and for a text after it ("(sen)") whether the
# boxes that clip it leave it whole.
NAME_FIT = """((name, panel, after) => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.right]; };
  let afterWhole = null;
  if (after) {
    const row = name.parentElement;
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.nodeValue.indexOf(after);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + after.length);
      const r = range.getBoundingClientRect();
      let [left, right] = [r.left, r.right];
      for (let e = node.parentElement; e; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === 'visible') continue;
        const c = e.getBoundingClientRect();
        left = Math.max(left, c.left);
        right = Math.min(right, c.right);
      }
      afterWhole = Math.abs(left - r.left) < 0.5 && Math.abs(right - r.right) < 0.5;
    }
  }
  const [l, r] = box(name), [pl, pr] = box(panel);
  return {
    ellipsis: getComputedStyle(name).textOverflow === 'ellipsis' && name.scrollWidth > name.clientWidth,
    inside: l >= pl - 0.5 && r <= pr + 0.5,
    sideways: [panel, ...panel.querySelectorAll('*')].some(e =>
      e.scrollWidth > e.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowX)),
    afterWhole,
  };
})"""
LONG_NAME = "W" * 32
MY_LONG_NAME = "M" + "W" * 31


class Rest:
    """One demo user's own session with the test server's REST interface."""

    def __init__(self, base_url, email, password):
        self.base_url = base_url
        self.token = None
        reply = self.call("POST", "/api/v1/auth/login", {"email": email, "password": password})
        self.token = reply["token"]
        self.user_id = reply["user"]["id"]
        self.name = reply["user"]["username"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base_url + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if self.token:
            request.add_header("Authorization", f"Bearer {self.token}")
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                text = reply.read()
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read()[:300]!r}") from None
        return json.loads(text) if text else None

    def new_server(self, name):
        """A server of this user with an invite; (server id, invite code)."""
        server_id = self.call("POST", "/api/v1/servers", {"name": name})["server"]["id"]
        code = self.call("POST", f"/api/v1/servers/{server_id}/invites", {})["code"]
        return server_id, code


class ServersSuite(Suite):
    server_options = ("--control",)

    def start_server(self, port=None, log_name="testserver.log"):
        url = super().start_server(port, log_name)
        self.control_url = self.server_lines.wait("PELMARIS_TESTSERVER_CONTROL ", 5)
        return url

    def shown(self):
        return self.page.eval(SHOWN)

    def close_dialogs(self):
        """Escape out of any dialog a failed case left open."""
        for _ in range(3):
            if not self.page.eval("!!document.querySelector('dialog[open]')"):
                return
            self.page.press("Escape")
            time.sleep(0.3)

    def go_home(self):
        page = self.page
        self.close_dialogs()
        page.click(HOME_BUTTON)
        page.wait(f"!!document.querySelector({js(HOME_BUTTON + '[data-secili]')})", "the home view")

    def submit_dialog(self, opener, text):
        """Opens a one-field dialog from the server rail, fills it and confirms it."""
        page = self.page
        page.click(f'nav [data-eylem="{opener}"]')
        field = "dialog[open] .pencere-girdi"
        page.click(field)
        # Under Xvfb the create dialog's field was seen losing the focus its click gave it, so it
        # is focused directly before typing; the typed text is checked in the field.
        page.wait(f"(document.querySelector({js(field)}).focus(), "
                  f"document.activeElement === document.querySelector({js(field)}))",
                  f"the {opener} field to take the focus")
        page.cdp.call("Input.insertText", {"text": text})
        page.wait(f"document.querySelector({js(field)}).value === {js(text)}", f"the {opener} field to hold the text")
        page.press("Enter")
        page.wait("!document.querySelector('dialog[open]')", f"the {opener} dialog to close")

    def wait_shown(self, what, check):
        """Waits until check(shown) holds; the failure names what the page showed last."""
        seen = {}

        def holds():
            seen["last"] = self.shown()
            return check(seen["last"])

        try:
            wait_for(holds, what, STEP_S)
        except RuntimeError:
            raise AssertionError(f"{what}; the page shows {seen.get('last')!r}") from None
        return seen["last"]

    # --- login -------------------------------------------------------------------------------

    def log_in(self):
        page = self.page
        email, password = self.member
        page.type_into(LOGIN_FORM, email)
        page.type_into('input[type="password"]', password)
        page.click('button[type="submit"]')
        page.wait(f"!!document.querySelector({js(MAIN_SHELL)})", "the main shell")

    def case_log_in_as_member(self):
        # The second demo user belongs to both demo servers and owns neither; the first owns both.
        self.member = self.demo_logins[1]
        self.owner = Rest(self.server_url, *self.demo_logins[0])
        self.start_program()
        self.page.wait(f"!!document.querySelector({js(LOGIN_FORM)})", "the login form")
        self.log_in()
        self.member_rest = Rest(self.server_url, *self.member)
        self.me = self.member_rest.user_id

    # --- long names in the program's own engine ------------------------------------------------

    def name_fit(self, name_selector, panel_selector, after=None):
        found = f"document.querySelector({js(name_selector)})"
        self.page.wait(f"!!{found}", name_selector)
        return self.page.eval(f"{NAME_FIT}({found}, document.querySelector({js(panel_selector)}), "
                              f"{js(after)})")

    def case_long_names_are_shortened(self):
        page = self.page
        self.owner.call("PATCH", "/api/v1/users/@me/profile", {"display_name": LONG_NAME})
        self.member_rest.call("PATCH", "/api/v1/users/@me/profile", {"display_name": MY_LONG_NAME})
        room = None
        try:
            self.close_dialogs()
            page.click("nav [data-sunucu]")
            own = '[data-panel="uyeler"] [data-uye][data-ben] .uye-adi'
            page.wait(f"(document.querySelector({js(own)}) || {{}}).textContent?.includes({js(MY_LONG_NAME)})",
                      "my own row with my long name")
            mine = self.name_fit(own + " bdi", '[data-panel="uyeler"]', "(sen)")
            room = page.eval("document.querySelector('[data-panel=\"kanallar\"] [data-kanal][data-tur=\"voice\"]')"
                             ".getAttribute('data-kanal')")
            self.control("send", {"user_id": self.owner.user_id, "op": "voice_state_update",
                                  "d": {"channel_id": room, "left": False}})
            self.go_home()
            active = self.name_fit('[data-aktif-kisi] .aktif-ad', '[data-panel="uyeler"]')
            expected = {"ellipsis": True, "inside": True, "sideways": False}
            faults = [f"{where}: {seen}" for where, seen, wanted in (
                ("my own member row", mine, dict(expected, afterWhole=True)),
                ("the active-now panel", active, dict(expected, afterWhole=None))) if seen != wanted]
            assert not faults, "; ".join(faults)
        finally:
            if room:
                self.control("send", {"user_id": self.owner.user_id, "op": "voice_state_update",
                                      "d": {"channel_id": room, "left": True}})
            self.owner.call("PATCH", "/api/v1/users/@me/profile", {"display_name": self.owner.name})
            self.member_rest.call("PATCH", "/api/v1/users/@me/profile", {"display_name": self.member_rest.name})

    def control(self, action, body):
        """A request to the test server's control surface; its JSON answer."""
        request = urllib.request.Request(f"{self.control_url}/{action}", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)

    # --- a created or joined server is shown at once -------------------------------------------

    def expect_new_server_shown(self, name, known_servers):
        """The server just added is shown: its channels, and the composer on its first text
        channel, which a message typed now reaches."""
        shown = self.wait_shown(
            f"{name!r} to be shown with its text channel active",
            lambda s: s["server"] and s["server"] not in known_servers and s["activeChannel"]
            and s["activeChannel"] in s["textChannels"])
        assert not shown["home"], f"the home view is still on: {shown!r}"
        assert shown["heading"] == name, f"the channel list is headed {shown['heading']!r}: {shown!r}"
        assert shown["activeChannel"] == shown["textChannels"][0], f"not the first text channel: {shown!r}"
        assert shown["composer"], f"no usable composer: {shown!r}"
        page = self.page
        text = f"{name} icin ilk mesaj"
        page.type_into(COMPOSER, text)
        page.press("Enter")
        mine = '[data-yuva="sohbet"] [data-mesaj-id][data-benim]'
        page.wait(f"[...document.querySelectorAll({js(mine)})].some(m => m.textContent.includes({js(text)}))",
                  "the message in the shown channel")
        return shown["server"]

    def case_created_or_joined_server_is_shown(self):
        page = self.page
        dm = f'{CHANNELS} [data-kanal][data-tur="dm"]'
        cases = [
            ("create from the friends page", "sunucu-kur", False),
            ("create from a direct message", "sunucu-kur", True),
            ("join by invite from the friends page", "davetle-katil", False),
            ("join by invite from a direct message", "davetle-katil", True),
        ]
        failures = []
        for number, (name, opener, from_dm) in enumerate(cases, 1):
            try:
                known = set(page.eval("[...document.querySelectorAll('nav [data-sunucu]')].map(e => e.dataset.sunucu)"))
                self.go_home()
                if from_dm:
                    page.click(dm)
                    page.wait(f"!!document.querySelector({js(dm + '[data-secili]')})", "the direct message")
                server_name = f"Masaustu {number}"
                if opener == "sunucu-kur":
                    text = server_name
                else:
                    _, text = self.owner.new_server(server_name)
                self.submit_dialog(opener, text)
                self.expect_new_server_shown(server_name, known)
            except Exception as error:
                failures.append(f"{name}: {error}")
        assert not failures, "\n".join(failures)

    # --- after a removal, the next server has its lists ------------------------------------------

    def case_next_server_after_a_removal_has_its_lists(self):
        page = self.page
        # What selecting the server that a removal falls back to shows.
        first = page.eval("document.querySelector('nav [data-sunucu]').dataset.sunucu")
        page.click(f'nav [data-sunucu="{first}"]')
        expected = self.wait_shown("the first server with its lists",
                                   lambda s: s["server"] == first and s["members"] and s["categories"])
        assert len(expected["members"]) >= 2 and len({c for _, c in expected["members"]}) >= 2, \
            f"the first demo server shows no members in role colours: {expected!r}"

        cases = [
            ("kicked", lambda sid, name: self.owner.call(
                "DELETE", f"/api/v1/servers/{sid}/members/{self.me}", {"reason": "deneme"})),
            ("banned", lambda sid, name: self.owner.call(
                "POST", f"/api/v1/servers/{sid}/bans", {"user_id": self.me, "reason": "deneme"})),
            ("the server deleted", lambda sid, name: self.owner.call(
                "DELETE", f"/api/v1/servers/{sid}", {"confirm_name": name})),
        ]
        failures = []
        for name, remove in cases:
            try:
                server_name = f"Gecici {name}"
                server_id, code = self.owner.new_server(server_name)
                self.close_dialogs()
                self.submit_dialog("davetle-katil", code)
                # Shown by its own button, so this case does not rest on the join showing it.
                page.click(f'nav [data-sunucu="{server_id}"]')
                self.wait_shown(f"{server_name!r} to be shown",
                                lambda s: s["server"] == server_id and s["members"])
                remove(server_id, server_name)
                keys = ("server", "heading", "categories", "groups", "members", "activeChannel")
                want = {k: expected[k] for k in keys}
                self.wait_shown(f"after being {name}, {first} shown with its lists as selecting it shows them",
                                lambda s: {k: s[k] for k in keys} == want)
            except Exception as error:
                failures.append(f"{name}: {error}")
        # The removals left notices, which the next start would show over everything.
        self.member_rest.call("POST", "/api/v1/users/@me/notices/read")
        assert not failures, "\n".join(failures)

    # --- a refused refresh token ends the session ------------------------------------------------

    def restart_program(self):
        self.page.cdp.close()
        stop(self.program)
        self.start_program()

    def expect_saved_session_used(self):
        """The next start continues the session without the form (so one was saved)."""
        self.restart_program()
        self.page.wait(f"!!document.querySelector({js(MAIN_SHELL)})", "the saved session to continue at start")

    def expect_session_expired_and_forgotten(self):
        page = self.page
        page.wait(f"!!document.querySelector({js(LOGIN_FORM)})", "the login screen")
        said = page.eval("(document.querySelector('.giris-hata') || {}).textContent || null")
        assert said and EXPIRED_TEXT in said, f"the login screen says {said!r}"
        assert not page.eval("!!document.querySelector('.giris-devam')"), \
            "the login card still offers to continue the refused session"
        # Nor does the next start find one.
        self.restart_program()
        page = self.page
        page.wait(f"!!document.querySelector({js(LOGIN_FORM)})", "the login form at the next start")
        assert not page.eval(f"!!document.querySelector('.giris-devam') || !!document.querySelector({js(MAIN_SHELL)})"), \
            "a saved session was left behind"

    def case_revoked_session_ends_at_the_next_request(self):
        self.expect_saved_session_used()
        page = self.page
        self.server.send_signal(signal.SIGUSR1)
        self.server_lines.wait("PELMARIS_TESTSERVER_REVOKED", 30)
        # Selecting a server loads its lists: the request's token renewal is refused.
        page.click('nav [data-sunucu]:not([data-secili])')
        self.expect_session_expired_and_forgotten()

    def case_server_restart_ends_the_session(self):
        if self.page.eval(f"!!document.querySelector({js(LOGIN_FORM)})"):
            self.log_in()
        self.expect_saved_session_used()
        port = urllib.parse.urlsplit(self.server_url).port
        stop(self.server)
        # A new process knows none of the old tokens; the program's reconnect loop meets it.
        url = self.start_server(port=port, log_name="testserver-restarted.log")
        assert url == self.server_url, f"the restarted server is at {url}, not {self.server_url}"
        self.expect_session_expired_and_forgotten()

    def run(self):
        return self.run_cases([
            ("log in as a member of both demo servers", self.case_log_in_as_member, True),
            ("a 32-character unbroken name is shortened in the active-now panel and my own row, "
             "\"(sen)\" whole", self.case_long_names_are_shortened, False),
            ("a server created or joined from the home view is shown at once",
             self.case_created_or_joined_server_is_shown, False),
            ("after a kick, a ban or a deletion the next server has its lists",
             self.case_next_server_after_a_removal_has_its_lists, False),
            ("sessions revoked: the next request ends the session as expired",
             self.case_revoked_session_ends_at_the_next_request, True),
            ("the server restarted: the reconnect loop ends the session as expired",
             self.case_server_restart_ends_the_session, False),
        ])


if __name__ == "__main__":
    sys.exit(desktop_app.main(ServersSuite))
