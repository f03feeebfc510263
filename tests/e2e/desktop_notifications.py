#!/usr/bin/env python3
"""The desktop program's notifications, under Xvfb, against the test chat server: a burst of
messages in a channel shows one notification for that channel, updated in place; another
channel has its own; after the user closes one, the channel's next message shows a new one.

Runs the program as desktop_app.py does, with a stand-in notification service on its private
session bus (tests/e2e/notification_server.cpp) that keeps notifications as a desktop does and
prints each Notify call. A second demo user posts over the chat server's gateway.
Exit 77 = skipped (no Xvfb tools).

Usage: desktop_notifications.py --program P --testserver T --tray-watcher W
                                --notification-server N --output DIR
"""
import json
import os
import subprocess
import sys
import urllib.parse
import urllib.request

import desktop_app
from desktop_app import STEP_S, Suite, js, start_process
from cdp import WebSocket, wait_for

BURST = 150
SERVER = "Pelmaris Ekibi"


class NotificationSuite(Suite):
    def start_support(self):
        super().start_support()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        service, self.notify_lines = start_process(
            [self.args.notification_server], env,
            os.path.join(self.output, "notification-server.log"))
        self.processes.append(service)
        self.notify_lines.wait("PELMARIS_NOTIFICATION_SERVER_READY", 30)
        self.sender = None

    # --- the notification service's record ---------------------------------------------------

    def notifies(self):
        """Every Notify call so far, in order."""
        prefix = "PELMARIS_NOTIFY "
        with self.notify_lines.cond:
            lines = list(self.notify_lines.lines)
        return [json.loads(line[len(prefix):]) for line in lines if line.startswith(prefix)]

    def wait_notified(self, body):
        """Waits for the Notify that shows `body`; answers the calls up to it."""
        def seen():
            calls = self.notifies()
            for i, call in enumerate(calls):
                if call["body"] == body:
                    return calls[:i + 1]
            return None
        return wait_for(seen, f"a notification saying {body!r}", STEP_S)

    # --- the second user, over the chat server ------------------------------------------------

    def chat_login(self, email, password):
        request = urllib.request.Request(
            self.server_url + "/api/v1/auth/login",
            data=json.dumps({"email": email, "password": password}).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)

    def start_sender(self):
        """The second demo user on the gateway, ready to post."""
        email, password = self.demo_logins[1]
        self.sender_session = self.chat_login(email, password)
        token = urllib.parse.quote(self.sender_session["token"], safe="")
        url = self.server_url.replace("http://", "ws://", 1) + f"/api/v1/gateway?token={token}"
        self.sender = WebSocket(url, timeout=30)
        while json.loads(self.sender.receive()).get("op") != "ready":
            pass

    def post(self, channel_id, content):
        self.sender.send(json.dumps({"op": "message_create_send",
                                     "d": {"channel_id": channel_id, "content": content}}))

    def dm_channel_with_me(self):
        me = self.chat_login(*self.demo_logins[0])["user"]["id"]
        request = urllib.request.Request(
            self.server_url + "/api/v1/users/@me/channels",
            data=json.dumps({"user_id": me}).encode(),
            headers={"Content-Type": "application/json",
                     "Authorization": f"Bearer {self.sender_session['token']}"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)["id"]

    # --- cases ---------------------------------------------------------------------------------

    def case_log_in_and_view_a_channel(self):
        self.case_login_with_server_url()
        page = self.page
        page.click(f'nav [data-sunucu][title^={js(SERVER)}]')
        channels = '[data-panel="kanallar"] [data-kanal][data-tur="text"]'
        self.channels = page.wait(f"""(() => {{
          const found = {{}};
          for (const el of document.querySelectorAll({js(channels)}))
            found[el.textContent.trim()] = el.getAttribute('data-kanal');
          return found.duyurular && found.rastgele ? found : null;
        }})()""", "the team server's text channels")
        viewed = f'[data-panel="kanallar"] [data-kanal={js(self.channels["duyurular"])}]'
        page.click(viewed)
        page.wait(f"document.querySelector({js(viewed)}).hasAttribute('data-secili')",
                  "#duyurular to be viewed")
        self.start_sender()

    def case_burst_updates_one_notification(self):
        for i in range(1, BURST + 1):
            self.post(self.channels["rastgele"], f"patlama {i}")
        calls = self.wait_notified(f"patlama {BURST}")
        title = f"Ece Yildiz \u00b7 #rastgele ({SERVER})"
        assert all(c["summary"] == title for c in calls), \
            f"titles {sorted({c['summary'] for c in calls})}"
        ids = sorted({c["id"] for c in calls})
        assert len(ids) == 1, (f"{len(calls)} notify calls for {BURST} messages put {len(ids)} "
                               f"notifications on the desktop")
        assert all(c["replaces_id"] == ids[0] for c in calls[1:]), \
            f"replaces_id of the later calls: {sorted({c['replaces_id'] for c in calls[1:]})}"
        self.burst_id = ids[0]

    def case_another_channel_has_its_own(self):
        dm = self.dm_channel_with_me()
        before = len(self.notifies())
        for i in range(1, 4):
            self.post(dm, f"dm {i}")
        calls = self.wait_notified("dm 3")[before:]
        assert {c["summary"] for c in calls} == {"Ece Yildiz"}, f"titles {[c['summary'] for c in calls]}"
        ids = {c["id"] for c in calls}
        assert len(ids) == 1 and self.burst_id not in ids, \
            f"the direct message's notifications {ids}, the channel's {self.burst_id}"
        # The channel's notification was left as it was.
        assert all(c["id"] != self.burst_id for c in self.notifies()[before:])

    def case_closed_notification_is_followed_by_a_new_one(self):
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications",
             "--method", "org.freedesktop.Notifications.CloseNotification", str(self.burst_id)],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
            capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, f"CloseNotification: {done.stderr.strip()}"
        before = len(self.notifies())
        self.post(self.channels["rastgele"], "sonra 1")
        first = self.wait_notified("sonra 1")[-1]
        assert first["replaces_id"] == 0 and first["id"] != self.burst_id, \
            f"after the close the channel's next notification was {first}"
        self.post(self.channels["rastgele"], "sonra 2")
        second = self.wait_notified("sonra 2")[-1]
        assert second["id"] == first["id"] == second["replaces_id"], \
            f"the next one {second} did not replace {first}"
        assert len(self.notifies()) == before + 2

    def run(self):
        return self.run_cases([
            ("log in and view #duyurular; a second user on the gateway",
             self.case_log_in_and_view_a_channel, True),
            (f"a burst of {BURST} messages in #rastgele updates one notification",
             self.case_burst_updates_one_notification, True),
            ("a direct message has a notification of its own", self.case_another_channel_has_its_own,
             False),
            ("after the user closes it, the channel's next message shows a new one",
             self.case_closed_notification_is_followed_by_a_new_one, False),
        ])


if __name__ == "__main__":
    sys.exit(desktop_app.main(NotificationSuite, extra_options=("--notification-server",)))
