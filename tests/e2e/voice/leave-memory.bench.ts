// Benchmark (run by `make bench`, never pass/fail): the memory a voice session
// with camera and screen sharing leaves behind. One user, alone in a browser of
// its own so its renderer is known, joins with a second user; both turn their
// cameras on, the first shares its screen and the second watches it; then both
// leave. The first user's renderer PSS is read logged in before joining (the
// floor, garbage collected), in the room, and after leaving: once after a
// wait, as the user finds it, and once more after a forced garbage collection;
// for several rounds. The aim: after leaving within 30 MB of before joining.
import { expect, test, type Page } from '@playwright/test';
import { collectGarbage, jsHeapMb, machineLoad, pssMb, pssPartsMb, rendererOf } from './renderer-memory';
import { control, joinVoice, startVoiceRoom, tiles, type VoiceUser } from './room';
import { pollUntil } from './peers';

const ROUNDS = Number(process.env.PELMARIS_VOICE_BENCH_RUNS ?? 3);
const IN_ROOM_MS = 10_000;
const SETTLE_MS = 10_000;
const LIMIT_MB = 30;

function framesShown(page: Page, selector: string): Promise<number> {
  return page
    .locator(selector)
    .first()
    .evaluate((video: HTMLVideoElement) => video.getVideoPlaybackQuality().totalVideoFrames)
    .catch(() => 0);
}

const tileVideo = (name: string) => `.ses-kutu:not([data-ben])[data-kullanici]:has-text("${name}") video`;

async function shareEverything(a: VoiceUser, b: VoiceUser): Promise<void> {
  await control(a.page, '[data-kamera-dugme]').click();
  await expect(control(a.page, '[data-kamera-dugme]')).toHaveAttribute('aria-pressed', 'true');
  await control(a.page, '[data-ekran-dugme]').click();
  await a.page.locator('[data-pencere="yayin"] [data-eylem="ekran-sec"]').click();
  await expect(control(a.page, '[data-ekran-dugme]')).toHaveAttribute('aria-pressed', 'true');
  await control(b.page, '[data-kamera-dugme]').click();
  await expect(control(b.page, '[data-kamera-dugme]')).toHaveAttribute('aria-pressed', 'true');
  await b.page.locator('[data-izle]').click();
  await pollUntil('the watcher decodes the screen', () => framesShown(b.page, '[data-yayin-sahne] video'), (n) => n > 0, 120_000);
  await pollUntil('the watcher decodes the camera', () => framesShown(b.page, tileVideo(a.name)), (n) => n > 0, 120_000);
  await pollUntil('the sharer decodes the other camera', () => framesShown(a.page, tileVideo(b.name)), (n) => n > 0, 120_000);
}

test('renderer memory before joining, in a room with camera and screen, and after leaving', async ({ browser, playwright, launchOptions }) => {
  test.setTimeout(ROUNDS * 300_000 + 300_000);
  const own = await playwright.chromium.launch(launchOptions);
  const room = await startVoiceRoom(browser);
  try {
    // The measured page keeps no test references to its media objects.
    const { opened: a, pid } = await rendererOf(own, () => room.open(0, { browser: own, record: false }));
    const b = await room.open(1);
    type Memory = { pss: number; anon: number; file: number; heap: number };
    const read = async (): Promise<Memory> => ({ pss: pssMb(pid), ...pssPartsMb(pid), heap: await jsHeapMb(a.context, a.page) });
    const measure = async () => {
      await collectGarbage(a.context, a.page, SETTLE_MS);
      return read();
    };
    const fmt = (m: Memory) =>
      `PSS ${m.pss.toFixed(1)} MB (anonymous ${m.anon.toFixed(1)}, mapped files ${m.file.toFixed(1)}, JS heap ${m.heap.toFixed(1)} MB)`;

    const before = await measure();
    const lines = [
      `voice session memory, renderer of one user (pid ${pid}), ${ROUNDS} rounds of camera + screen share + a peer's camera`,
      `  before joining (floor): ${fmt(before)}; load ${machineLoad()}`,
    ];
    for (let round = 1; round <= ROUNDS; round++) {
      await joinVoice(a);
      await joinVoice(b);
      await expect(tiles(a.page)).toHaveCount(2);
      await shareEverything(a, b);
      await new Promise((resolve) => setTimeout(resolve, IN_ROOM_MS));
      const inRoom = await read();

      await control(a.page, '[data-eylem="ayril"]').click();
      await control(b.page, '[data-eylem="ayril"]').click();
      await expect(tiles(a.page)).toHaveCount(0);
      await expect(tiles(b.page)).toHaveCount(0);
      await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
      const waited = await read();
      const after = await measure();
      const over = (m: { pss: number }) => {
        const growth = m.pss - before.pss;
        return `${growth >= 0 ? '+' : ''}${growth.toFixed(1)} MB over the floor (aim <= ${LIMIT_MB} MB: ${growth <= LIMIT_MB ? 'met' : 'NOT met'})`;
      };
      lines.push(
        `  round ${round}: in the room ${fmt(inRoom)}; after leaving, ${SETTLE_MS / 1000} s later ${fmt(waited)}: ${over(waited)}; ` +
          `then collected ${fmt(after)}: ${over(after)}; load ${machineLoad()}`,
      );
    }
    console.log(lines.join('\n'));
  } finally {
    await room.close();
    await own.close();
  }
});
