// Benchmark of the voice mesh on loopback (run by `make bench`, never pass/fail):
// three users click the voice channel together; for each, the time from its
// click to the first audio received from a peer; then, while the three talk,
// each page's renderer CPU (its process time over wall time), over the window
// that starts as soon as every page hears the others (it holds what a join
// costs once, such as the join's sound effect rendered for reuse) and over the
// window right after it. In every run, in the same windows, the floor: three
// bare pages in the same browser make the same call without the interface
// (bare-call.ts), measured the same way.
// Figures are medians (and the p95 of the join times) over every page and run,
// with the machine's load.
import { cpus, loadavg } from 'node:os';
import { expect, test, type CDPSession, type Page } from '@playwright/test';
import { startBareCall } from './bare-call';
import { joinVoice, startVoiceRoom, tiles, voiceChannel, control, type VoiceUser } from './room';
import { peerReports, pollUntil } from './peers';

const RUNS = Number(process.env.PELMARIS_VOICE_BENCH_RUNS ?? 5);
const CPU_WINDOW_MS = 10_000;

/**
 * In the page: notes the time of the next click on `row`, then polls the page's
 * connections every 10 ms and notes when the first audio bytes arrive.
 */
async function armJoinClock(page: Page): Promise<void> {
  const row = await voiceChannel(page);
  await row.evaluate((element) => {
    const w = window as unknown as { __benchClick?: number; __benchAudio?: number; __testPeers: RTCPeerConnection[] };
    delete w.__benchClick;
    delete w.__benchAudio;
    element.addEventListener('click', () => (w.__benchClick = performance.now()), { capture: true, once: true });
    const timer = setInterval(async () => {
      if (w.__benchClick === undefined) return;
      for (const pc of w.__testPeers) {
        if (pc.connectionState === 'closed') continue;
        let bytes = 0;
        (await pc.getStats()).forEach((s: { type?: string; kind?: string; bytesReceived?: number }) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio') bytes += s.bytesReceived ?? 0;
        });
        if (bytes > 0 && w.__benchAudio === undefined) {
          w.__benchAudio = performance.now();
          clearInterval(timer);
        }
      }
    }, 10);
  });
}

async function joinToAudioMs(page: Page): Promise<number> {
  const times = await pollUntil(
    'first audio after the click',
    () => page.evaluate(() => {
      const w = window as unknown as { __benchClick?: number; __benchAudio?: number };
      return { click: w.__benchClick, audio: w.__benchAudio };
    }),
    (t) => t.click !== undefined && t.audio !== undefined,
    120_000,
  );
  return times.audio! - times.click!;
}

async function processTime(session: CDPSession): Promise<number> {
  const { metrics } = await session.send('Performance.getMetrics');
  const value = metrics.find((m) => m.name === 'ProcessTime')?.value;
  if (value === undefined) throw new Error('the renderer reports no ProcessTime');
  return value;
}

/** Each page's renderer CPU over the window, in % of a core (its process time over wall time). */
async function rendererCpu(sessions: CDPSession[]): Promise<number[]> {
  const before = await Promise.all(sessions.map(processTime));
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, CPU_WINDOW_MS));
  const after = await Promise.all(sessions.map(processTime));
  const wall = (Date.now() - started) / 1000;
  return sessions.map((_, i) => (100 * (after[i]! - before[i]!)) / wall);
}

async function cpuSessions(pages: Page[]): Promise<CDPSession[]> {
  const sessions = await Promise.all(pages.map((page) => page.context().newCDPSession(page)));
  await Promise.all(sessions.map((s) => s.send('Performance.enable')));
  return sessions;
}

const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
const median = (values: number[]) => {
  const s = sorted(values);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
};
/** Nearest-rank percentile. */
const percentile = (values: number[], p: number) => sorted(values)[Math.max(0, Math.ceil((p / 100) * values.length) - 1)]!;
const loadAverage = () => loadavg().map((v) => v.toFixed(2)).join(' ');
const list = (values: number[], digits: number) => values.map((v) => v.toFixed(digits)).join(', ');

test('join to first audio and renderer CPU, three users on loopback, beside three bare pages', async ({ browser }) => {
  test.setTimeout(RUNS * 300_000 + 300_000);
  const loadBefore = loadAverage();
  const room = await startVoiceRoom(browser);
  const bareCall = await startBareCall(browser, 3);
  try {
    const users: VoiceUser[] = [];
    for (const index of [0, 1, 2]) users.push(await room.open(index));
    const sessions = await cpuSessions(users.map((u) => u.page));
    const bareSessions = await cpuSessions(bareCall.pages);
    const joinMs: number[] = [];
    const cpu: number[] = [];
    const bareCpu: number[] = [];
    const laterCpu: number[] = [];
    const laterBareCpu: number[] = [];

    for (let run = 0; run < RUNS; run++) {
      for (const user of users) await armJoinClock(user.page);
      await Promise.all(users.map((user) => joinVoice(user)));
      for (const user of users) joinMs.push(await joinToAudioMs(user.page));

      for (const user of users) await expect(tiles(user.page)).toHaveCount(3);

      // The floor in the same window: the same call without the interface, so
      // that a change of the machine's load between two windows moves both.
      await bareCall.connect();
      const both = await rendererCpu([...sessions, ...bareSessions]);
      cpu.push(...both.slice(0, sessions.length));
      bareCpu.push(...both.slice(sessions.length));
      const later = await rendererCpu([...sessions, ...bareSessions]);
      laterCpu.push(...later.slice(0, sessions.length));
      laterBareCpu.push(...later.slice(sessions.length));
      await bareCall.hangUp();

      for (const user of users) await control(user.page, '[data-eylem="ayril"]').click();
      for (const user of users) {
        await expect(tiles(user.page)).toHaveCount(0);
        await pollUntil('every connection closed', () => peerReports(user.page), (all) => all.every((p) => p.state === 'closed'));
      }
    }

    const ratio = median(cpu) / median(bareCpu);
    console.log(
      [
        `voice call on loopback, three users, ${RUNS} runs, ${cpus().length} cores, load average ${loadBefore} before, ${loadAverage()} after`,
        `  renderer CPU while three talk, per page: median ${median(cpu).toFixed(1)} % of a core [${list(cpu, 1)}]`,
        `  floor, a bare page sending the same fake microphone to two peers and playing two: ` +
          `median ${median(bareCpu).toFixed(1)} % [${list(bareCpu, 1)}]`,
        `  ratio to the floor ${ratio.toFixed(2)} (target at most 1.5)`,
        `  the next ${CPU_WINDOW_MS / 1000} s: renderer CPU per page median ${median(laterCpu).toFixed(1)} % [${list(laterCpu, 1)}], ` +
          `floor median ${median(laterBareCpu).toFixed(1)} % [${list(laterBareCpu, 1)}], ratio ${(median(laterCpu) / median(laterBareCpu)).toFixed(2)}`,
        `  click to first audio: median ${Math.round(median(joinMs))} ms, p95 ${Math.round(percentile(joinMs, 95))} ms ` +
          `over ${joinMs.length} joins [${list(joinMs, 0)}] (target p95 under 1000 ms)`,
      ].join('\n'),
    );
  } finally {
    await bareCall.close();
    await room.close();
  }
});
