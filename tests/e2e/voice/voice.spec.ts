// Voice and video between real pages: three (for the layout, four) demo users
// log in through their own web hosts against one test chat server and click
// the same voice channel; headless Chromium with fake microphone and camera
// connects them over loopback. Assertions read the pages' getStats() and the
// stage. The cases share the users and run in order; each leaves the room as
// it found it (everyone connected, nothing muted, no camera or share).
import { expect, test, type Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { heldMedia, linkTo, mediaMark, openPeers, peerReports, pollUntil, remoteAudioMuted, type PeerReport } from './peers';
import { control, joinVoice, startVoiceRoom, tiles, type VoiceRoom, type VoiceUser } from './room';

test.describe.configure({ mode: 'serial' });

let room: VoiceRoom;
/** The three users of most cases, and a fourth who joins for the four-tile layout. */
let users: VoiceUser[] = [];
let fourth: VoiceUser;

test.beforeAll(async ({ browser }) => {
  test.setTimeout(600_000);
  room = await startVoiceRoom(browser);
  // All log in before anyone joins: the test server tells a client only of room changes it sees happen.
  for (const index of [0, 1, 2, 3]) await room.open(index);
  users = room.users.slice(0, 3);
  fourth = room.users[3]!;
});

test.afterAll(async () => {
  await room?.close();
});

const WINDOW_MS = 3_000;
/** A disabled track still sends packets, of digital silence: levels stay at a bit or two of 16. */
const SILENT_BELOW = 0.001;
/** The fake microphone's tone, after noise suppression, is far above that (and above the speaking threshold). */
const AUDIBLE_ABOVE = 0.01;

/** Samples the link of `page` to `other` for a while: its largest audio level and the audio energy it gained. */
async function listen(page: Page, other: Page): Promise<{ level: number; energy: number; bytes: number }> {
  const first = await linkOf(page, other);
  let level = 0;
  let last = first;
  const end = Date.now() + WINDOW_MS;
  while (Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    last = await linkOf(page, other);
    level = Math.max(level, last.audioLevel);
  }
  return { level, energy: last.audioEnergy - first.audioEnergy, bytes: last.audioBytes - first.audioBytes };
}

async function linkOf(page: Page, other: Page): Promise<PeerReport> {
  return pollUntil('a connection between the two pages', () => linkTo(page, other), (link) => link !== undefined).then((link) => link!);
}

/** Waits until `listener` hears `speaker` (audio arriving with a level) or, not `audible`, only silence from it. */
async function expectHearing(listener: VoiceUser, speaker: VoiceUser, audible: boolean): Promise<void> {
  await pollUntil(
    `${listener.name} ${audible ? 'hears' : 'no longer hears'} ${speaker.name}`,
    () => listen(listener.page, speaker.page),
    // Packets keep arriving either way: muting changes what they carry, not the link.
    (heard) => heard.bytes > 0 && (audible ? heard.level > AUDIBLE_ABOVE && heard.energy > 0 : heard.level < SILENT_BELOW),
    120_000,
  );
}

/** Every pair of distinct users. */
function pairs(list: VoiceUser[]): Array<[VoiceUser, VoiceUser]> {
  return list.flatMap((a) => list.filter((b) => b !== a).map((b): [VoiceUser, VoiceUser] => [a, b]));
}

async function everyoneConnected(list: VoiceUser[]): Promise<void> {
  for (const user of list) {
    await pollUntil(
      `${user.name} connected to the ${list.length - 1} others`,
      () => openPeers(user.page),
      (open) => open.length === list.length - 1 && open.every((p) => p.state === 'connected'),
      120_000,
    );
  }
}

test('three users in one room each hear both others, and a talking user shows the speaking ring on every screen', async () => {
  for (const user of users) await joinVoice(user);
  for (const user of users) await expect(tiles(user.page)).toHaveCount(3);
  await everyoneConnected(users);
  for (const [listener, speaker] of pairs(users)) await expectHearing(listener, speaker, true);

  // The fake microphone's tone is loud enough to mark each speaker on the other screens.
  for (const [viewer, speaker] of pairs(users)) {
    await expect(viewer.page.locator(`.ses-kutu[data-kullanici]:not([data-ben])[data-konusuyor]`).filter({ hasText: speaker.name })).toHaveCount(1);
  }
  // The own ring follows the level of what the user sends, measured in the noise pipeline.
  for (const user of users) await expect(user.page.locator('.ses-kutu[data-ben][data-konusuyor]')).toHaveCount(1);

  // The ring is drawn exactly on the tiles marked speaking: seen lit and dark as the tone comes and goes.
  const seen = new Set<boolean>();
  await pollUntil(
    'the ring lit on a speaking tile and dark on a silent one',
    () => users[0]!.page.evaluate(() =>
      [...document.querySelectorAll('.ses-kutu')].map((tile) => {
        const ring = getComputedStyle(tile.querySelector('.ses-ikon')!, '::after');
        return { speaking: tile.hasAttribute('data-konusuyor'), drawn: ring.content !== 'none', opacity: Number(ring.opacity) };
      }),
    ),
    (tiles) => {
      for (const tile of tiles) {
        expect(tile.drawn).toBe(true);
        // Lit is just short of 1 (see stage.css), dark is fully transparent.
        if (tile.speaking) expect(tile.opacity).toBeGreaterThan(0.99);
        else expect(tile.opacity).toBe(0);
        seen.add(tile.speaking);
      }
      return seen.size === 2;
    },
  );
});

test('the joiners reach their peers through candidates that came by signalling', async () => {
  // The later joiners got the earlier ones' candidates while the offer was still on its way.
  for (const joiner of users.slice(1)) {
    const open = await openPeers(joiner.page);
    expect(open.map((p) => p.remoteCandidateType)).toEqual(open.map(() => 'host'));
    expect(joiner.console.filter((line) => line.includes('baglantisi olmayan es icin sinyal') && line.includes('ice'))).toEqual([]);
  }
});

test('mute silences a user at the others without renegotiation; unmute brings the voice back; deafen mutes what the user hears', async () => {
  const [a, b, c] = users as [VoiceUser, VoiceUser, VoiceUser];
  const negotiations = async () => Promise.all(users.map(async (u) => (await openPeers(u.page)).map((p) => p.remoteSets)));
  const before = await negotiations();

  await control(b.page, '[data-eylem="sustur"]').click();
  await expect(control(b.page, '[data-eylem="sustur"]')).toHaveAttribute('aria-pressed', 'true');
  await expectHearing(a, b, false);
  await expectHearing(c, b, false);
  await expectHearing(a, c, true);
  expect(await negotiations()).toEqual(before);

  await control(b.page, '[data-eylem="sustur"]').click();
  await expect(control(b.page, '[data-eylem="sustur"]')).toHaveAttribute('aria-pressed', 'false');
  await expectHearing(a, b, true);
  await expectHearing(c, b, true);
  expect(await negotiations()).toEqual(before);

  expect(await remoteAudioMuted(c.page)).toEqual([false, false]);
  await control(c.page, '[data-eylem="sagirlastir"]').click();
  await expect(control(c.page, '[data-eylem="sagirlastir"]')).toHaveAttribute('aria-pressed', 'true');
  await pollUntil('the deafened user hears nothing', () => remoteAudioMuted(c.page), (muted) => muted.length === 2 && muted.every(Boolean));
  // Deafened also means silenced.
  await expectHearing(a, c, false);
  await control(c.page, '[data-eylem="sagirlastir"]').click();
  await expect(control(c.page, '[data-eylem="sagirlastir"]')).toHaveAttribute('aria-pressed', 'false');
  await pollUntil('the user hears again', () => remoteAudioMuted(c.page), (muted) => muted.length === 2 && muted.every((m) => !m));
  await expectHearing(a, c, true);
});

/** The frames a video element has shown. */
function framesShown(page: Page, selector: string): Promise<number> {
  return page.locator(selector).first().evaluate((video: HTMLVideoElement) => video.getVideoPlaybackQuality().totalVideoFrames);
}

test('a camera turned on is seen by a watcher, and gone when turned off', async () => {
  const [a, b] = users as [VoiceUser, VoiceUser, VoiceUser];
  await control(a.page, '[data-kamera-dugme]').click();
  await expect(control(a.page, '[data-kamera-dugme]')).toHaveAttribute('aria-pressed', 'true');
  const tileOfA = `.ses-kutu:not([data-ben])[data-kullanici]:has-text("${a.name}")`;
  const video = `${tileOfA} video`;
  await expect(b.page.locator(video)).toHaveCount(1);
  await pollUntil('the watcher decodes the camera', () => framesShown(b.page, video), (frames) => frames > 0);
  await pollUntil('the camera arrives over the link', () => linkOf(b.page, a.page), (link) => link.videoFramesDecoded > 0);

  await control(a.page, '[data-kamera-dugme]').click();
  await expect(control(a.page, '[data-kamera-dugme]')).toHaveAttribute('aria-pressed', 'false');
  await expect(b.page.locator(video)).toHaveCount(0);
  await expect(b.page.locator(`${tileOfA} .ses-ikon`)).toHaveCount(1);
});

test('a screen share is watched through the watch button and stopped; a second share in the room is refused', async () => {
  const [a, b, c] = users as [VoiceUser, VoiceUser, VoiceUser];
  await control(a.page, '[data-ekran-dugme]').click();
  const dialog = a.page.locator('[data-pencere="yayin"]');
  await dialog.locator('[data-eylem="ekran-sec"]').click();
  await expect(control(a.page, '[data-ekran-dugme]')).toHaveAttribute('aria-pressed', 'true');

  // Only one share at a time: the others' screen buttons are disabled and say why.
  for (const other of [b, c]) {
    await expect(control(other.page, '[data-ekran-dugme]')).toBeDisabled();
    await expect(control(other.page, '[data-ekran-dugme]')).toHaveAttribute('title', tr.yayinMesgul);
  }

  const watch = b.page.locator('[data-izle]');
  await expect(watch).toHaveCount(1);
  await watch.click();
  const view = '[data-yayin-sahne] video';
  await expect(b.page.locator(view)).toHaveCount(1);
  await pollUntil('the watcher decodes the screen', () => framesShown(b.page, view), (frames) => frames > 0);
  await expect(b.page.locator('.ses-sahne')).toHaveAttribute('data-yayin', '');

  await control(a.page, '[data-ekran-dugme]').click();
  await expect(control(a.page, '[data-ekran-dugme]')).toHaveAttribute('aria-pressed', 'false');
  await expect(b.page.locator('[data-yayin-sahne]')).toHaveCount(0);
  for (const other of [b, c]) await expect(control(other.page, '[data-ekran-dugme]')).toBeEnabled();
});

/** The stage's tiles grouped into rows by their top edge: the widths of each row. */
async function tileRows(page: Page): Promise<number[][]> {
  const boxes = await tiles(page).evaluateAll((elements) =>
    elements.map((element) => {
      const box = element.getBoundingClientRect();
      return { top: Math.round(box.top), width: Math.round(box.width) };
    }),
  );
  const rows = new Map<number, number[]>();
  for (const box of boxes) rows.set(box.top, [...(rows.get(box.top) ?? []), box.width]);
  return [...rows.entries()].sort(([x], [y]) => x - y).map(([, widths]) => widths);
}

test('three and four participants: 170 px tiles, two to a row; a user who leaves closes every connection on every side', async () => {
  for (const user of users) {
    await expect(user.page.locator('.ses-sahne')).toHaveAttribute('data-sayi', 'az');
    expect(await tileRows(user.page)).toEqual([[170, 170], [170]]);
  }
  const d = fourth;
  await joinVoice(d);
  const four = [...users, d];
  for (const user of four) await expect(tiles(user.page)).toHaveCount(4);
  await everyoneConnected(four);
  for (const user of four) expect(await tileRows(user.page)).toEqual([[170, 170], [170, 170]]);

  const linksToD = await Promise.all(users.map((u) => linkOf(u.page, d.page)));
  await control(d.page, '[data-eylem="ayril"]').click();
  await expect(tiles(d.page)).toHaveCount(0);
  // Every connection the leaver had is closed, and so is each other side's connection to it.
  await pollUntil('the leaver closed every connection', () => peerReports(d.page), (all) => all.length >= 3 && all.every((p) => p.state === 'closed'));
  for (const [index, user] of users.entries()) {
    const gone = linksToD[index]!.localUfrag;
    await pollUntil(
      `${user.name} closed its connection to the leaver`,
      () => peerReports(user.page),
      (all) => all.filter((p) => p.localUfrag === gone).every((p) => p.state === 'closed'),
    );
    await expect(tiles(user.page)).toHaveCount(3);
  }
  await everyoneConnected(users);
});

test('a user who reloads while in the room rejoins and hears the others again', async () => {
  const [a, b, c] = users as [VoiceUser, VoiceUser, VoiceUser];
  await b.page.reload();
  await expect(b.page.getByRole('main')).toHaveAttribute('data-kullanici', b.name);
  await expect(tiles(b.page)).toHaveCount(3);
  await everyoneConnected(users);
  for (const [listener, speaker] of [[b, a], [b, c], [a, b], [c, b]] as const) await expectHearing(listener, speaker, true);
});

test('leaving releases every capture, audio context, connection and media element source, after camera and screen sharing', async () => {
  const [a, b, c] = users as [VoiceUser, VoiceUser, VoiceUser];
  // The leaver starts outside the room, so that everything of its session is made after the mark.
  if ((await tiles(a.page).count()) > 0) {
    await control(a.page, '[data-eylem="ayril"]').click();
    await expect(tiles(a.page)).toHaveCount(0);
  }
  const mark = await mediaMark(a.page);
  for (const user of users) if ((await tiles(user.page).count()) === 0) await joinVoice(user);
  await everyoneConnected(users);
  // One step at a time: each renegotiation is done before the next starts.
  const cameraOf = (user: VoiceUser) => `.ses-kutu:not([data-ben])[data-kullanici]:has-text("${user.name}") video`;
  await control(a.page, '[data-kamera-dugme]').click();
  await expect(b.page.locator(cameraOf(a))).toHaveCount(1);
  await pollUntil('the others show the camera', () => framesShown(b.page, cameraOf(a)), (frames) => frames > 0);
  await control(a.page, '[data-ekran-dugme]').click();
  await a.page.locator('[data-pencere="yayin"] [data-eylem="ekran-sec"]').click();
  await expect(control(a.page, '[data-ekran-dugme]')).toHaveAttribute('aria-pressed', 'true');
  await b.page.locator('[data-izle]').click();
  await expect(b.page.locator('[data-yayin-sahne] video')).toHaveCount(1);
  await pollUntil('the watcher shows the screen', () => framesShown(b.page, '[data-yayin-sahne] video'), (frames) => frames > 0);
  await control(b.page, '[data-kamera-dugme]').click();
  await expect(a.page.locator(cameraOf(b))).toHaveCount(1);
  await pollUntil('the sharer shows the other camera', () => framesShown(a.page, cameraOf(b)), (frames) => frames > 0);
  const inRoom = await heldMedia(a.page, mark);
  expect(inRoom.liveCaptures.length).toBeGreaterThanOrEqual(3); // microphone, camera, screen
  expect(inRoom.openContexts.length).toBeGreaterThan(0);
  expect(inRoom.elementsWithSource.filter((e) => e.startsWith('video')).length).toBeGreaterThanOrEqual(2);

  // What the page makes once the leave is clicked (the sound effects' next graph, built as soon
  // as the page is idle after the room is gone, which can be before the tiles are seen gone)
  // is not the session's.
  const left = await mediaMark(a.page);
  await control(a.page, '[data-eylem="ayril"]').click();
  await expect(tiles(a.page)).toHaveCount(0);
  const session = () => heldMedia(a.page, mark, left);
  // Released at once, not whenever the garbage collector comes by.
  await pollUntil('the leaver released its media', session, (held) => held.openPeers === 0 && held.openContexts.length === 0);
  expect(await session()).toEqual({ liveCaptures: [], openContexts: [], openPeers: 0, elementsWithSource: [] });

  await control(b.page, '[data-kamera-dugme]').click();
  await expect(control(b.page, '[data-kamera-dugme]')).toHaveAttribute('aria-pressed', 'false');
  await joinVoice(a);
  await everyoneConnected([a, b, c]);
});
