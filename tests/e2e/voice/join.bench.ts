// Benchmark of the voice mesh on loopback (run by `make bench`, never pass/fail):
// three users click the voice channel together; for each, the time from its
// click to the first audio received from a peer; then, while the three talk,
// each page's renderer CPU (its process time over wall time). Each figure is
// the median of several runs; every run leaves the room again.
import { expect, test, type CDPSession, type Page } from '@playwright/test';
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

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

test('join to first audio and renderer CPU, three users on loopback', async ({ browser }) => {
  test.setTimeout(RUNS * 240_000 + 300_000);
  const room = await startVoiceRoom(browser);
  try {
    const users: VoiceUser[] = [];
    for (const index of [0, 1, 2]) users.push(await room.open(index));
    const sessions = await Promise.all(users.map((u) => u.context.newCDPSession(u.page)));
    await Promise.all(sessions.map((s) => s.send('Performance.enable')));
    const joinMs: number[][] = users.map(() => []);
    const cpu: number[][] = users.map(() => []);

    for (let run = 0; run < RUNS; run++) {
      for (const user of users) await armJoinClock(user.page);
      await Promise.all(users.map((user) => joinVoice(user)));
      for (const [i, user] of users.entries()) joinMs[i]!.push(await joinToAudioMs(user.page));

      for (const user of users) await expect(tiles(user.page)).toHaveCount(3);
      const before = await Promise.all(sessions.map(processTime));
      const started = Date.now();
      await new Promise((resolve) => setTimeout(resolve, CPU_WINDOW_MS));
      const after = await Promise.all(sessions.map(processTime));
      const wall = (Date.now() - started) / 1000;
      for (const i of users.keys()) cpu[i]!.push((100 * (after[i]! - before[i]!)) / wall);

      for (const user of users) await control(user.page, '[data-eylem="ayril"]').click();
      for (const user of users) {
        await expect(tiles(user.page)).toHaveCount(0);
        await pollUntil('every connection closed', () => peerReports(user.page), (all) => all.every((p) => p.state === 'closed'));
      }
    }

    const lines = [`voice mesh on loopback, three users, median of ${RUNS} runs (all runs in brackets)`];
    for (const [i, user] of users.entries()) {
      const join = joinMs[i]!.map((v) => Math.round(v));
      const load = cpu[i]!.map((v) => Math.round(v * 10) / 10);
      lines.push(
        `  ${user.name}: click to first audio ${Math.round(median(joinMs[i]!))} ms [${join.join(', ')}]; ` +
          `renderer CPU while talking ${median(cpu[i]!).toFixed(1)} % of a core [${load.join(', ')}]`,
      );
    }
    console.log(lines.join('\n'));
  } finally {
    await room.close();
  }
});
