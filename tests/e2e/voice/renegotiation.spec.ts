// Renegotiations that overlap: two users in a room, one shares the screen and
// turns the camera on while the other turns a camera on and clicks "Watch",
// the clicks a few milliseconds apart in many orders. Every track added while
// another negotiation is under way must be negotiated afterwards, whichever
// side offers first, so every round ends with the screen and both cameras
// decoded at the other end.
import { expect, test, type Page } from '@playwright/test';
import { openPeers, pollUntil } from './peers';
import { control, joinVoice, startVoiceRoom, tiles, type VoiceRoom, type VoiceUser } from './room';

test.describe.configure({ mode: 'serial' });

type Action = 'camera' | 'screen' | 'watch';

/** One round: what the sharer and the watcher click, each at its delay (ms) after a common start. */
interface Round {
  readonly sharer: Array<[Action, number]>;
  readonly watcher: Array<[Action, number]>;
  /** Whether the screen share is already announced (the watch button shown) before the clicks start. */
  readonly sharing: boolean;
}

const ROUNDS: Round[] = [
  { sharing: true, sharer: [['camera', 0]], watcher: [['camera', 0], ['watch', 0]] },
  { sharing: true, sharer: [['camera', 0]], watcher: [['camera', 30], ['watch', 60]] },
  { sharing: true, sharer: [['camera', 60]], watcher: [['watch', 0], ['camera', 30]] },
  { sharing: true, sharer: [['camera', 0]], watcher: [['camera', 0], ['watch', 150]] },
  { sharing: true, sharer: [['camera', 120]], watcher: [['camera', 0], ['watch', 0]] },
  { sharing: true, sharer: [['camera', 0]], watcher: [['watch', 0], ['camera', 250]] },
  // The share itself starts with the rest; the watcher clicks "Watch" as soon as it shows.
  { sharing: false, sharer: [['camera', 0], ['screen', 0]], watcher: [['camera', 0], ['watch', 0]] },
  { sharing: false, sharer: [['screen', 0], ['camera', 80]], watcher: [['watch', 0], ['camera', 40]] },
];

/** In the page: after `delay` ms clicks the control; "watch" waits for the watch button, "screen" goes through the dialog. */
function act(page: Page, steps: Array<[Action, number]>, start: number): Promise<void> {
  return page.evaluate(
    async ({ steps, start }) => {
      const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
      const element = async (selector: string) => {
        const end = Date.now() + 60_000;
        for (;;) {
          const found = document.querySelector<HTMLElement>(selector);
          if (found) return found;
          if (Date.now() > end) throw new Error(`${selector} never showed`);
          await sleep(5);
        }
      };
      await sleep(Math.max(0, start - Date.now()));
      await Promise.all(
        steps.map(async ([action, delay]) => {
          await sleep(delay);
          if (action === 'camera') (await element('.ses-kontrol [data-kamera-dugme]')).click();
          if (action === 'watch') (await element('[data-izle]')).click();
          if (action === 'screen') {
            (await element('.ses-kontrol [data-ekran-dugme]')).click();
            (await element('[data-pencere="yayin"] [data-eylem="ekran-sec"]')).click();
          }
        }),
      );
    },
    { steps, start },
  );
}

/** The frames a video element has shown (0 without one). */
function framesShown(page: Page, selector: string): Promise<number> {
  return page.evaluate(
    (selector) => document.querySelector<HTMLVideoElement>(selector)?.getVideoPlaybackQuality().totalVideoFrames ?? 0,
    selector,
  );
}

type RoomUser = VoiceUser & { readonly id: string };

const cameraOf = (user: RoomUser) => `.ses-kutu:not([data-ben])[data-kullanici="${user.id}"] video`;
const SCREEN = '[data-yayin-sahne] video';
/** Long enough for a loaded machine; a track left out of every negotiation never comes. */
const ARRIVAL_MS = 45_000;

/** What each side shows of the other, and the state of its connections, for the failure message. */
async function picture(sharer: RoomUser, watcher: RoomUser) {
  const diagnostics = (page: Page) =>
    page.evaluate(async () => {
      const stats = (window as unknown as { goruntuIstatistigi?: () => Promise<{ baglanti: unknown; uzak: unknown }> }).goruntuIstatistigi;
      const s = await stats?.();
      return { baglanti: s?.baglanti, uzak: s?.uzak };
    });
  return {
    screenAtWatcher: await framesShown(watcher.page, SCREEN),
    sharerCameraAtWatcher: await framesShown(watcher.page, cameraOf(sharer)),
    watcherCameraAtSharer: await framesShown(sharer.page, cameraOf(watcher)),
    sharer: await diagnostics(sharer.page),
    watcher: await diagnostics(watcher.page),
  };
}

async function everyoneConnected(list: VoiceUser[]): Promise<void> {
  for (const user of list) {
    await pollUntil(
      `${user.name} connected`,
      () => openPeers(user.page),
      (open) => open.length === list.length - 1 && open.every((p) => p.state === 'connected'),
      120_000,
    );
  }
}

/** Waits until both users are connected and no connection is in the middle of a negotiation. */
async function settled(list: VoiceUser[]): Promise<void> {
  await everyoneConnected(list);
  for (const user of list) {
    await pollUntil(
      `${user.name}'s negotiations finished`,
      () => user.page.evaluate(() => (window as unknown as { __testPeers: RTCPeerConnection[] }).__testPeers.map((pc) => pc.signalingState)),
      (states) => states.every((s) => s === 'stable' || s === 'closed'),
      30_000,
    );
  }
}

/** Turns a camera or screen button off (a failed round may have left it off already). */
async function turnOff(page: Page, marker: string): Promise<void> {
  if ((await control(page, marker).getAttribute('aria-pressed')) === 'true') await control(page, marker).click();
  await expect(control(page, marker)).toHaveAttribute('aria-pressed', 'false');
}

let room: VoiceRoom;
let users: RoomUser[] = [];

test.beforeAll(async ({ browser }) => {
  test.setTimeout(600_000);
  room = await startVoiceRoom(browser);
  for (const index of [0, 1]) await room.open(index);
  users = [];
  for (const user of room.users) {
    await joinVoice(user);
    const id = await user.page.locator('.ses-kutu[data-ben]').getAttribute('data-kullanici');
    users.push(Object.assign(user, { id: id! }));
  }
  for (const user of users) await expect(tiles(user.page)).toHaveCount(2);
  await everyoneConnected(users);
});

test.afterAll(async () => {
  await room?.close();
});

test('camera, screen, the other camera and "Watch" clicked at once: every track reaches the other side, whoever offers', async () => {
  test.setTimeout(ROUNDS.length * 2 * 240_000);
  const failed: string[] = [];
  for (const [index, round] of ROUNDS.entries()) {
    // Both ways round: the pair's offerer shares in one and watches in the other.
    for (const [sharer, watcher] of [users, [...users].reverse()] as Array<[RoomUser, RoomUser]>) {
      const label = `round ${index} (${sharer.name} shares)`;
      if (round.sharing) {
        await act(sharer.page, [['screen', 0]], 0);
        await expect(watcher.page.locator('[data-izle]')).toHaveCount(1);
      }
      const start = Date.now() + 300;
      await Promise.all([act(sharer.page, round.sharer, start), act(watcher.page, round.watcher, start)]);
      const seen = await pollUntil(
        `${label}: the screen and both cameras decoded at the other side`,
        () => picture(sharer, watcher),
        (p) => p.screenAtWatcher > 0 && p.sharerCameraAtWatcher > 0 && p.watcherCameraAtSharer > 0,
        ARRIVAL_MS,
      ).catch((error: Error) => error);
      if (seen instanceof Error) failed.push(seen.message);

      // Back to two connected users with nothing on and no negotiation under way.
      await turnOff(sharer.page, '[data-ekran-dugme]');
      for (const user of [sharer, watcher]) await turnOff(user.page, '[data-kamera-dugme]');
      await expect(watcher.page.locator('[data-yayin-sahne]')).toHaveCount(0);
      for (const [viewer, other] of [[watcher, sharer], [sharer, watcher]] as const) {
        await expect(viewer.page.locator(cameraOf(other))).toHaveCount(0);
      }
      const stuck = await settled(users).catch((error: Error) => error);
      if (stuck instanceof Error) failed.push(`${label}, after the cameras and the screen stopped: ${stuck.message}`);
      // After a failure the next round starts from a fresh pair of connections.
      if (seen instanceof Error || stuck instanceof Error) {
        for (const user of [sharer, watcher]) {
          await control(user.page, '[data-eylem="ayril"]').click();
          await expect(tiles(user.page)).toHaveCount(0);
        }
        for (const user of [sharer, watcher]) await joinVoice(user);
        await settled(users);
      }
    }
  }
  expect(failed).toEqual([]);
});
