#!/usr/bin/env python3
"""Memory a voice session with camera and screen sharing leaves in the desktop program.

    desktop_voice_memory.py <path to pelmaris> <path to pelmaris-testserver> [--rounds N]

Two programs (build/bin/pelmaris, fake capture devices) under Xvfb against the demo test chat
server, driven over the DevTools protocol with real input. The first user is measured: its
renderer's PSS and the whole program's (the program and every process under it), logged in
before joining (the floor), in the room with both cameras on, its screen shared and watched by
the other user, then after both left: after a wait as the user finds it, after a longer wait, and
after a garbage collection forced over the protocol. The aim: the renderer within 30 MB of the
floor after leaving. Each figure with the machine's load.

The floor of the growth: first, two other programs make the same call without the interface, by a
bare script in their pages before anyone logs in (microphone, camera and the screen at the
interface's capture settings, one peer connection, the remote streams shown in plain media
elements, then every connection closed, track stopped and element removed), measured at the same
steps; what that call leaves behind is the web engine's own cost, which no page can give back.
Separate programs, so that neither run finds the other's one-time costs already paid.

A benchmark, not a test: it fails (status 1) only when something it measures never shows, and
with status 2 when something it needs is missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from cdp import free_port, wait_for  # noqa: E402
from desktop_app import Page, start_process, stop  # noqa: E402
from desktop_bench import Failed, children_of, load, memory_mb, pss_mb, renderer_of  # noqa: E402
from desktop_smoke import program_environment  # noqa: E402

LIMIT_MB = 30
IN_ROOM_S = 10
SETTLE_S = 10
LONG_SETTLE_S = 30
STEP_S = 120
DEMO_SERVER = "Pelmaris Ekibi"
VOICE_CHANNEL = "Toplanti"

VOICE_RUNNING = ("!!document.querySelector('.ses-kontrol') && typeof window.sesGurultuEngelleme === 'function'"
                 " && (window.sesGurultuEngelleme() || {}).grafik === true")


def js(value):
    return json.dumps(value)


def tree_pss_mb(pid):
    """The program's PSS with every process under it (the web engine's zygotes and renderers)."""
    total, stack = 0.0, [pid]
    while stack:
        current = stack.pop()
        total += pss_mb(current)
        stack.extend(children_of(current))
    return total


def frames_shown(selector):
    return (f"(() => {{ const v = document.querySelector({js(selector)});"
            " return v ? v.getVideoPlaybackQuality().totalVideoFrames : 0; })()")


def tile_video(name):
    return (f"(() => {{ const t = [...document.querySelectorAll('.ses-kutu:not([data-ben])[data-kullanici]')]"
            f".find(e => e.textContent.includes({js(name)}));"
            " const v = t && t.querySelector('video'); return v ? v.getVideoPlaybackQuality().totalVideoFrames : 0; })()")


class User:
    def __init__(self, program, server_url, login, home, index):
        self.login = login
        port = free_port()
        env = program_environment(home, port)
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --use-fake-device-for-media-stream"
        self.process, _ = start_process([program, "--server-url", server_url], env,
                                        os.path.join(home, f"program-{index}.log"))
        self.page = Page(port)
        self.page.wait("document.readyState === 'complete' && !!document.querySelector('#root > *')",
                       "the interface to render", STEP_S)

    def log_in(self):
        email, password = self.login
        self.page.type_into('input[type="email"]', email)
        self.page.type_into('input[type="password"]', password)
        self.page.click('button[type="submit"]')
        self.page.wait("!!document.querySelector('main[data-kullanici]')", "the main shell", STEP_S)
        self.name = self.page.eval("document.querySelector('main[data-kullanici]').getAttribute('data-kullanici')")

    def join(self):
        self.page.click(f'nav [data-sunucu][title^="{DEMO_SERVER}"]')
        channel = '[data-panel="kanallar"] [data-kanal][data-tur="voice"]'
        self.page.wait(f"[...document.querySelectorAll({js(channel)})].some(e => e.textContent.includes({js(VOICE_CHANNEL)}))",
                       "the voice channel", STEP_S)
        self.page.click(channel)
        self.page.wait("!!document.querySelector('.ses-sahne .ses-kutu[data-ben]')", "the own tile", STEP_S)
        self.page.wait(VOICE_RUNNING, "the microphone pipeline", STEP_S)

    def press(self, marker):
        self.page.click(f".ses-kontrol {marker}")
        self.page.wait(f"document.querySelector({js('.ses-kontrol ' + marker)}).getAttribute('aria-pressed') === 'true'",
                       f"{marker} pressed", STEP_S)

    def leave(self):
        self.page.click('.ses-kontrol [data-eylem="ayril"]')
        self.page.wait("document.querySelectorAll('.ses-sahne .ses-kutu').length === 0", "the stage to empty", STEP_S)

    def renderer(self):
        return renderer_of(self.process.pid)

    def memory(self):
        """The renderer's PSS, its own part (not pages of mapped files), the whole program's PSS."""
        renderer = self.renderer()
        return pss_mb(renderer), memory_mb(renderer, ("Pss_Anon", "Pss_Shmem")), tree_pss_mb(self.process.pid)

    def collect_garbage(self):
        self.page.cdp.call("HeapProfiler.collectGarbage", {}, timeout=60)


# Defines the bare call's steps on the page's window. The camera and screen settings are the
# interface's (its camera capture and its default 720p60 screen preset).
BARE_CALL = r"""
(() => {
  const call = { pc: null, streams: [], media: [] };
  const gathered = (pc) => pc.iceGatheringState === 'complete' ? Promise.resolve() : new Promise((resolve) =>
    pc.addEventListener('icegatheringstatechange', () => { if (pc.iceGatheringState === 'complete') resolve(); }));
  async function open(sharer) {
    const devices = navigator.mediaDevices;
    call.streams.push(await devices.getUserMedia({ audio: true }));
    call.streams.push(await devices.getUserMedia({ video: { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 30 } } }));
    if (sharer) call.streams.push(await devices.getDisplayMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 60 } } }));
    const pc = new RTCPeerConnection({ iceServers: [] });
    for (const stream of call.streams) for (const track of stream.getTracks()) pc.addTrack(track, stream);
    pc.ontrack = (event) => {
      const element = document.createElement(event.track.kind === 'video' ? 'video' : 'audio');
      element.autoplay = true;
      element.muted = event.track.kind === 'video';
      element.style.cssText = 'position: fixed; left: 0; top: 0; width: 480px; height: 270px';
      element.srcObject = new MediaStream([event.track]);
      document.body.appendChild(element);
      element.play().catch(() => {});
      call.media.push(element);
    };
    call.pc = pc;
    return pc;
  }
  window.bareOffer = async () => {
    const pc = await open(true);
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    return pc.localDescription.sdp;
  };
  window.bareAnswer = async (sdp) => {
    const pc = await open(false);
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered(pc);
    return pc.localDescription.sdp;
  };
  window.bareAccept = (sdp) => call.pc.setRemoteDescription({ type: 'answer', sdp });
  window.bareFramesShown = () => call.media.filter((m) => m.tagName === 'VIDEO')
    .map((video) => video.getVideoPlaybackQuality().totalVideoFrames);
  window.bareHangUp = () => {
    call.pc?.close();
    call.pc = null;
    for (const stream of call.streams) for (const track of stream.getTracks()) track.stop();
    call.streams = [];
    for (const element of call.media) { element.srcObject = null; element.remove(); }
    call.media = [];
  };
  return true;
})()
"""


def bare_call(a, b):
    """The first page sends its microphone, camera and screen, the second its microphone and camera."""
    for user in (a, b):
        user.page.eval(BARE_CALL)
    # Screen capture wants a user gesture, as the interface's button gives it.
    offer = a.page.cdp.call("Runtime.evaluate", {"expression": "bareOffer()", "awaitPromise": True,
                                                 "returnByValue": True, "userGesture": True}, timeout=STEP_S)
    if "exceptionDetails" in offer:
        raise RuntimeError(f"the bare call's offer failed: {offer['exceptionDetails']}")
    answer = b.page.eval(f"bareAnswer({js(offer['result']['value'])})", timeout=STEP_S)
    a.page.eval(f"bareAccept({js(answer)})")
    a.page.wait("bareFramesShown().length === 1 && bareFramesShown()[0] > 0", "the bare call's camera at the sharer", STEP_S)
    b.page.wait("bareFramesShown().length === 2 && bareFramesShown().every((n) => n > 0)",
                "the bare call's camera and screen at the watcher", STEP_S)


def bare_hang_up(a, b):
    for user in (a, b):
        user.page.eval("bareHangUp()")


def share_everything(a, b):
    a.press("[data-kamera-dugme]")
    a.page.click(".ses-kontrol [data-ekran-dugme]")
    a.page.click('[data-pencere="yayin"] [data-eylem="ekran-sec"]')
    a.page.wait("document.querySelector('.ses-kontrol [data-ekran-dugme]').getAttribute('aria-pressed') === 'true'",
                "the screen share", STEP_S)
    b.press("[data-kamera-dugme]")
    b.page.click("[data-izle]")
    b.page.wait(f"{frames_shown('[data-yayin-sahne] video')} > 0", "the watcher to decode the screen", STEP_S)
    b.page.wait(f"{tile_video(a.name)} > 0", "the watcher to decode the camera", STEP_S)
    a.page.wait(f"{tile_video(b.name)} > 0", "the sharer to decode the other camera", STEP_S)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("testserver")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("PELMARIS_VOICE_BENCH_RUNS", 2)))
    arguments = parser.parse_args()
    program, testserver = os.path.abspath(arguments.program), os.path.abspath(arguments.testserver)
    for path in (program, testserver):
        if not os.access(path, os.X_OK):
            print(f"desktop_voice_memory: missing {path} (build first: cmake --build build)", file=sys.stderr)
            return 2
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None:
            print("desktop_voice_memory: no DISPLAY and no xvfb-run (package xvfb)", file=sys.stderr)
            return 2
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv)

    home = tempfile.mkdtemp(prefix="pelmaris-desktop-voice-")
    processes = []
    try:
        server, server_lines = start_process([testserver, "--demo"], dict(os.environ), os.path.join(home, "server.log"))
        processes.append(server)
        server_url = server_lines.wait("PELMARIS_TESTSERVER_URL ", 60)
        logins = [line.split()[1:3] for line in server_lines.lines if line.startswith("PELMARIS_TESTSERVER_DEMO ")]

        def start_users(logged_in):
            users = []
            for index in range(2):
                user_home = os.path.join(home, f"user{index}-{'interface' if logged_in else 'bare'}")
                os.makedirs(user_home)
                user = User(program, server_url, logins[index], user_home, index)
                processes.append(user.process)
                if logged_in:
                    user.log_in()
                users.append(user)
            return users

        def figures(label, renderer, own, whole, floor=None, bare=None):
            """`bare`: the bare call's growth at the same step, beside which the aim is judged."""
            text = f"renderer PSS {renderer:.1f} MB (its own memory {own:.1f} MB), whole program {whole:.1f} MB"
            if floor:
                growth = renderer - floor[0]
                text += f" (renderer {growth:+.1f} MB over the floor"
                if bare is not None:
                    verdict = "met" if growth <= LIMIT_MB else "NOT met"
                    text += f", the bare call's {bare:+.1f} MB, aim <= {LIMIT_MB} MB: {verdict}"
                text += f"; its own memory {own - floor[1]:+.1f} MB; program {whole - floor[2]:+.1f} MB)"
            print(f"  {label}: {text}; load {load()}", flush=True)

        def session(a, join, leave, bare=None):
            """The first user's figures at each step; the renderer's growth by step."""
            growth = {}
            time.sleep(SETTLE_S)
            a.collect_garbage()
            time.sleep(SETTLE_S)
            floor = a.memory()
            figures("before joining (floor, collected)", *floor)

            def step(label):
                memory = a.memory()
                growth[label] = memory[0] - floor[0]
                figures(label, *memory, floor, None if bare is None else bare.get(label))

            for round_number in range(1, arguments.rounds + 1):
                join()
                time.sleep(IN_ROOM_S)
                step(f"round {round_number}: in the room")
                leave()
                time.sleep(SETTLE_S)
                step(f"round {round_number}: {SETTLE_S} s after leaving")
                time.sleep(LONG_SETTLE_S - SETTLE_S)
                step(f"round {round_number}: {LONG_SETTLE_S} s after leaving")
                a.collect_garbage()
                time.sleep(SETTLE_S)
                step(f"round {round_number}: then collected")
            return growth

        a, b = start_users(logged_in=False)
        print(f"the same call without the interface, in two other programs ({program}), first one's renderer "
              f"(pid {a.process.pid}), {arguments.rounds} rounds", flush=True)
        bare = session(a, lambda: bare_call(a, b), lambda: bare_hang_up(a, b))
        for user in (a, b):
            if user.process.poll() is not None:
                raise RuntimeError(f"a program ended during the run (status {user.process.returncode})")
            stop(user.process)

        users = start_users(logged_in=True)
        a, b = users

        def join():
            a.join()
            b.join()
            share_everything(a, b)

        def leave():
            a.leave()
            b.leave()

        print(f"voice session memory in the desktop program ({program}), first user's program "
              f"(pid {a.process.pid}), {arguments.rounds} rounds of camera + screen share + a peer's camera", flush=True)
        session(a, join, leave, bare)
        for user in users:
            if user.process.poll() is not None:
                raise RuntimeError(f"a program ended during the run (status {user.process.returncode})")
    except (RuntimeError, Failed) as error:
        print(f"desktop_voice_memory: {error}", file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
