// Benchmark (run by `make bench`, never pass/fail): from a click to the first
// decoded video frame at the peer who watches, on loopback. Two users in a
// room: the time from the first user's click on the camera to the first frame
// of it decoded at the second, and from the second's click on "Watch" to the
// first frame of the first user's screen. The floor, in the same browser and
// run: a bare page with two connected peer connections that opens the camera,
// adds its track and renegotiates, to the first frame decoded at the other end.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { machineLoad } from './renderer-memory';
import { peerReports, pollUntil } from './peers';
import { control, joinVoice, startVoiceRoom, tiles } from './room';

const RUNS = Number(process.env.PELMARIS_VOICE_BENCH_RUNS ?? 10);

type Clock = Window & { __benchFrameAt?: number; __benchClickAt?: number; __benchFrames?: () => Promise<number> };


/**
 * In `page`: from now on, polls every 5 ms the video frames decoded over its
 * connections, and notes the wall time when a stream new since (a new track,
 * so a new report) decodes a frame; late frames of an earlier track do not count.
 */
async function armFrameClock(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const w = window as unknown as Clock & { __testPeers: RTCPeerConnection[] };
    const wall = () => performance.timeOrigin + performance.now();
    delete w.__benchFrameAt;
    const decoded = async () => {
      const counts = new Map<string, number>();
      for (const pc of w.__testPeers) {
        if (pc.connectionState === 'closed') continue;
        (await pc.getStats()).forEach((s: { id: string; type?: string; kind?: string; framesDecoded?: number }) => {
          if (s.type === 'inbound-rtp' && s.kind === 'video') counts.set(s.id, s.framesDecoded ?? 0);
        });
      }
      return counts;
    };
    const start = await decoded();
    const timer = setInterval(async () => {
      for (const [id, frames] of await decoded()) {
        if (!start.has(id) && frames > 0 && w.__benchFrameAt === undefined) {
          w.__benchFrameAt = wall();
          clearInterval(timer);
        }
      }
    }, 5);
  });
}

async function noteClick(page: Page, selector: string): Promise<void> {
  await page.locator(selector).first().evaluate((element) => {
    const w = window as unknown as Clock;
    delete w.__benchClickAt;
    element.addEventListener('click', () => (w.__benchClickAt = performance.timeOrigin + performance.now()), { capture: true, once: true });
  });
}

async function clickToFrameMs(clicked: Page, watcher: Page): Promise<number> {
  const clickAt = await clicked.evaluate(() => (window as unknown as Clock).__benchClickAt);
  const frameAt = await pollUntil(
    'the first frame at the watcher',
    () => watcher.evaluate(() => (window as unknown as Clock).__benchFrameAt),
    (at) => at !== undefined,
    60_000,
  );
  if (clickAt === undefined) throw new Error('the click was not noted');
  return frameAt! - clickAt;
}

/** The floor: one bare page, two connections with audio, then camera + addTrack + renegotiation to the first decoded frame. */
async function bareCameraMs(browser: Browser, runs: number): Promise<number[]> {
  const context = await browser.newContext();
  const page = await context.newPage();
  // A loopback address: a secure context, as media capture needs; nothing is served there.
  const bare = 'http://127.0.0.1:9/bare';
  await page.route(bare, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bare</title>' }));
  await page.goto(bare);
  try {
    return await page.evaluate(async (count) => {
      const wall = () => performance.timeOrigin + performance.now();
      const out: number[] = [];
      for (let run = 0; run < count; run++) {
        const a = new RTCPeerConnection();
        const b = new RTCPeerConnection();
        a.onicecandidate = (e) => e.candidate && void b.addIceCandidate(e.candidate);
        b.onicecandidate = (e) => e.candidate && void a.addIceCandidate(e.candidate);
        const negotiate = async () => {
          await a.setLocalDescription();
          await b.setRemoteDescription(a.localDescription!);
          await b.setLocalDescription();
          await a.setRemoteDescription(b.localDescription!);
        };
        const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
        a.addTrack(mic.getAudioTracks()[0]!, mic);
        await negotiate();
        while (a.connectionState !== 'connected') await new Promise((r) => setTimeout(r, 10));

        const started = wall();
        const camera = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 30 } } });
        a.addTransceiver(camera.getVideoTracks()[0]!, { direction: 'sendonly', streams: [camera] });
        await negotiate();
        for (;;) {
          let frames = 0;
          (await b.getStats()).forEach((s: { type?: string; kind?: string; framesDecoded?: number }) => {
            if (s.type === 'inbound-rtp' && s.kind === 'video') frames += s.framesDecoded ?? 0;
          });
          if (frames > 0) break;
          await new Promise((r) => setTimeout(r, 5));
        }
        out.push(wall() - started);
        [...mic.getTracks(), ...camera.getTracks()].forEach((t) => t.stop());
        a.close();
        b.close();
      }
      return out;
    }, runs);
  } finally {
    await context.close();
  }
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
};
const summary = (values: number[]) =>
  `median ${Math.round(percentile(values, 50))} ms, p95 ${Math.round(percentile(values, 95))} ms [${values.map(Math.round).join(', ')}]`;

test('click to the first decoded frame at the watcher, camera and screen, beside a bare page', async ({ browser }) => {
  test.setTimeout(RUNS * 120_000 + 300_000);
  const room = await startVoiceRoom(browser);
  try {
    const a = await room.open(0);
    const b = await room.open(1);
    await joinVoice(a);
    await joinVoice(b);
    for (const user of [a, b]) {
      await expect(tiles(user.page)).toHaveCount(2);
      await pollUntil('connected', () => peerReports(user.page), (all) => all.some((p) => p.state === 'connected'));
    }
    const camera: number[] = [];
    const screen: number[] = [];
    const load: string[] = [machineLoad()];
    for (let run = 0; run < RUNS; run++) {
      const button = control(a.page, '[data-kamera-dugme]');
      await armFrameClock(b.page);
      await noteClick(a.page, '.ses-kontrol [data-kamera-dugme]');
      await button.click();
      camera.push(await clickToFrameMs(a.page, b.page));
      await button.click();
      await expect(button).toHaveAttribute('aria-pressed', 'false');
      await expect(b.page.locator('.ses-kutu:not([data-ben]) video')).toHaveCount(0);

      await control(a.page, '[data-ekran-dugme]').click();
      await a.page.locator('[data-pencere="yayin"] [data-eylem="ekran-sec"]').click();
      await expect(control(a.page, '[data-ekran-dugme]')).toHaveAttribute('aria-pressed', 'true');
      await expect(b.page.locator('[data-izle]')).toHaveCount(1);
      await armFrameClock(b.page);
      await noteClick(b.page, '[data-izle]');
      await b.page.locator('[data-izle]').click();
      screen.push(await clickToFrameMs(b.page, b.page));
      await control(a.page, '[data-ekran-dugme]').click();
      await expect(b.page.locator('[data-yayin-sahne]')).toHaveCount(0);
    }
    load.push(machineLoad());
    const floor = await bareCameraMs(browser, RUNS);
    load.push(machineLoad());
    console.log(
      [
        `click to the first decoded frame at the watcher, two users on loopback, ${RUNS} runs (load ${load.join(' / ')})`,
        `  camera click -> frame at the other user: ${summary(camera)}`,
        `  "Watch" click -> first frame of the screen: ${summary(screen)}`,
        `  floor, a bare page (camera + addTrack + renegotiation): ${summary(floor)}`,
      ].join('\n'),
    );
  } finally {
    await room.close();
  }
});
