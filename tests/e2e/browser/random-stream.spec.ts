// A long day in one test: a page that has followed a seeded random stream of
// changes of every kind (messages, members, roles, time-outs, channels, their
// order, categories, servers and their icons, profiles and pictures, friends,
// presence, blocks, direct messages, read marks, mutes, voice), with a burst, and
// two gateway drops during which the changes go on: one resumed with a replay,
// one after which the server has forgotten the stream (a fresh ready). Then it is
// read while the server holds every list and history request, so that what it
// shows is what its core holds, and compared with a page of a program started
// afresh and logged in anew, whose state comes straight from the server's records.
//
// The seed is printed when the test fails; PELMARIS_RANDOM_SEED=<seed> runs the
// same stream again.
import type { Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { Control } from './chat';
import { expect, logIn, test } from './fixtures';
import { Random, World, type Step } from './random-world';

const CHANGES_BEFORE_BURST = 150;
const BURST = 300;
const CHANGES_BEFORE_DROP = 100;
const CHANGES_WHILE_DOWN = 60;
const CHANGES_AFTER_RETURN = 80;
const CHANGES_AT_THE_END = 60;

/** The list requests, held while the followed page is read. */
const LISTS = [
  '/api/v1/servers/*/channels',
  '/api/v1/servers/*/members',
  '/api/v1/servers/*/roles',
  '/api/v1/servers/*/layout',
  '/api/v1/users/@me/channels',
  '/api/v1/users/@me/friends',
  '/api/v1/users/@me/read-states',
  '/api/v1/users/@me/mutes',
  '/api/v1/users/@me/blocks',
];
/** A channel's history, held too, unless the page loads it as a first visit does. */
const HISTORY = '/api/v1/channels/*/messages';

function seedOf(): number {
  const given = process.env.PELMARIS_RANDOM_SEED;
  if (given !== undefined && given !== '') {
    const seed = Number(given);
    if (!Number.isInteger(seed) || seed < 0 || seed > 0xffffffff) throw new Error(`PELMARIS_RANDOM_SEED is not a 32-bit number: ${given}`);
    return seed;
  }
  return Math.floor(Math.random() * 0x100000000);
}

/** A command of the page's core, sent as the interface sends it. */
async function command(page: Page, name: string, args: object): Promise<void> {
  await page.evaluate(
    async ([name, args]) => {
      const response = await fetch(`ipc/${name}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(args),
      });
      if (response.status !== 200) throw new Error(`${name}: ${response.status} ${await response.text()}`);
    },
    [name, args] as const,
  );
}

/** Closes the moderation notice the page shows, if any (a kick of the user brings one). */
async function dismissNotice(page: Page): Promise<void> {
  const notice = page.getByRole('dialog', { name: tr.bildirimBaslik });
  if ((await notice.count()) === 0) return;
  await notice.getByRole('button', { name: tr.bildirimAnladim }).click({ timeout: 5_000 });
  await expect(notice).toHaveCount(0, { timeout: 5_000 });
}

/** Clicks `target` until it is selected, closing a notice that comes in the way. */
async function select(page: Page, target: string): Promise<void> {
  await expect(async () => {
    await dismissNotice(page);
    await page.locator(target).click({ timeout: 5_000 });
    await expect(page.locator(target)).toHaveAttribute('data-secili', '', { timeout: 5_000 });
  }).toPass({ timeout: 60_000 });
}

const goHome = (page: Page) => select(page, `nav [title="${tr.anaSayfa}"]`);
const openServer = (page: Page, id: string) => select(page, `[data-sunucu="${id}"]`);
const openChannel = (page: Page, id: string) => select(page, `[data-panel="kanallar"] [data-kanal="${id}"]`);

/** Up to this many of the newest messages on screen are compared. */
const NEWEST = 8;

/**
 * What the page shows, without pixels: the rail, the channel panel (channels,
 * categories, who is in the rooms), the member list or the active-now panel,
 * the friends page and the newest messages of the open channel.
 */
function view(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate((newest) => {
    const text = (el: Element | null) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
    // The images an element shows, by the hash at the end of their addresses. Only server icons
    // and the open server's member rows: elsewhere a picture comes from whichever member lists a
    // page happened to load, which differs between a long-open page and a fresh one.
    const images = (el: Element) =>
      Array.from(el.querySelectorAll('img'))
        .map((img) => (img.getAttribute('src') ?? '').split('/').pop())
        .join(' ');
    const flags = (el: Element, names: string[]) => names.filter((name) => el.hasAttribute(name)).join(' ');
    const all = (root: ParentNode | null, selector: string) => (root ? Array.from(root.querySelectorAll(selector)) : []);
    const panel = document.querySelector('[data-panel="kanallar"]');
    const byId = (a: string, b: string) => a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
    const messages = all(document, '[data-yuva="sohbet"] [data-mesaj-id]')
      // The words, without the author's label: a rename leaves the names messages were held under
      // as they were, while a fresh page reads the names anew with the history.
      .map((row) => {
        const body = Array.from(row.querySelector('.mesaj-govdesi')?.childNodes ?? []).filter(
          (node) => !(node instanceof Element && node.classList.contains('mesaj-yazari')),
        );
        return [row.getAttribute('data-mesaj-id')!, body.map((node) => node.textContent ?? '').join('').replace(/\s+/g, ' ').trim()] as const;
      })
      .sort((a, b) => byId(a[0], b[0]));
    return {
      rail: all(document, 'nav [data-sunucu]').map((server) => [
        server.getAttribute('data-sunucu'),
        server.getAttribute('title'),
        flags(server, ['data-secili', 'data-sessiz', 'data-simge']),
        flags(server.parentElement!, ['data-okunmamis']),
        images(server),
      ]),
      heading: text(panel?.querySelector('.panel-baslik') ?? null),
      channels: all(panel, '[data-kanal], [data-kategori-basligi], [data-ses-uye], [data-arkadaslar]').map((el) => [
        el.getAttribute('data-kanal') ?? el.getAttribute('data-kategori-basligi') ?? el.getAttribute('data-ses-uye') ?? 'arkadaslar',
        text(el),
        flags(el, ['data-tur', 'data-kategori', 'data-secili', 'data-okunmamis', 'data-sessiz', 'data-odada']),
        el.getAttribute('data-kategori') ?? '',
        el.getAttribute('data-tur') ?? '',
      ]),
      members: all(document, '[data-yuva="uye-listesi"] [data-uye], [data-yuva="uye-listesi"] [data-grup]').map((el) => [
        el.getAttribute('data-uye') ?? `grup ${el.getAttribute('data-grup')}`,
        text(el),
        flags(el, ['data-ben', 'data-engelli']),
        images(el),
      ]),
      activeNow: all(document, '[data-aktif-kisi], [data-aktif-cevrimici]').map((el) => text(el)),
      friends: all(document, '[data-kullanici][data-iliski]').map((el) => [
        el.getAttribute('data-kullanici'),
        el.getAttribute('data-iliski'),
        text(el),
      ]),
      tabs: all(document, '[data-sekme]').map((el) => [el.getAttribute('data-sekme'), text(el), flags(el, ['data-secili'])]),
      messages: messages.slice(-newest),
      empty: text(document.querySelector('[data-yuva="sohbet"] .kanal-sessiz')),
    };
  }, NEWEST);
}

type View = Record<string, unknown>;

/** What the page shows once it stays the same for a moment. */
async function settledView(page: Page): Promise<View> {
  let last = await view(page);
  for (let tries = 0; tries < 20; tries += 1) {
    await page.waitForTimeout(300);
    const next = await view(page);
    if (JSON.stringify(next) === JSON.stringify(last)) return next;
    last = next;
  }
  return last;
}

/** The time-out line of each given member's profile card, as the page's core holds it. */
async function timeoutLines(page: Page, memberIds: readonly string[]): Promise<string[][]> {
  const lines: string[][] = [];
  for (const id of memberIds) {
    const row = page.locator(`[data-yuva="uye-listesi"] [data-uye="${id}"]`);
    if ((await row.count()) === 0) continue;
    const card = page.locator('.profil-karti');
    await expect(async () => {
      await dismissNotice(page);
      await row.click({ timeout: 5_000 });
      await expect(card).toHaveCount(1, { timeout: 5_000 });
    }).toPass({ timeout: 30_000 });
    await page.waitForTimeout(200);
    lines.push([id, (await card.locator('[data-zaman-asimi]').allTextContents()).join(' ')]);
    await page.keyboard.press('Escape');
    await expect(card).toHaveCount(0, { timeout: 5_000 });
  }
  return lines;
}

test('a page that followed a random day shows what a freshly opened page shows', async ({ page, browser, webHosts, testServer }) => {
  const seed = seedOf();
  const steps: Step[] = [];
  const closing: (() => Promise<void>)[] = [];
  const control = new Control(testServer);
  let holds: number[] = [];
  const releaseLists = async () => {
    for (const id of holds) await control.release(id);
    holds = [];
  };
  try {
    const random = new Random(seed);
    const devicesContext = await browser.newContext();
    closing.push(() => devicesContext.close());
    const world = await World.create(testServer, control, random, await devicesContext.newPage());
    const { me } = world;

    const followedHost = await webHosts.launch();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(followedHost.url);
    await logIn(page, me);
    // The page has opened every server once (so their channels' history is loaded), then waits on
    // the friends page.
    for (const s of world.servers) await openServer(page, s.id);
    await goHome(page);

    const run = async (count: number) => {
      for (let i = 0; i < count; i += 1) steps.push(await world.anyChange());
    };
    await run(CHANGES_BEFORE_BURST);
    steps.push(await world.burst(BURST));
    await run(CHANGES_BEFORE_DROP);

    // Two drops, in the seed's order: one the server resumes with a replay, one after which it has
    // forgotten the stream (a laptop asleep too long), so the page starts afresh on a new one.
    const drops = random.chance(0.5) ? ['resumed', 'expired'] : ['expired', 'resumed'];
    for (const drop of drops) {
      // The gateway drops; the reconnect waits at the server while the day goes on.
      const held = await control.hold('/api/v1/gateway');
      expect(await control.drop(me)).toBe(1);
      await expect.poll(async () => (await control.state(me)).held, { timeout: 60_000 }).toBe(1);
      steps.push(`drop (${drop})`);
      await run(CHANGES_WHILE_DOWN);
      // What a returning page most easily keeps: something deleted while it was away.
      steps.push(await world.deleteChannel(), await world.deleteMessage());
      if (world.renamesServers) for (const s of world.servers) steps.push(await world.renameServer(s));
      steps.push(await world.serverChange());
      const invite = await world.inviteForTheUser();
      if (drop === 'expired') expect(await control.forget(me)).toBeGreaterThan(0);
      await control.release(held);
      steps.push(drop === 'expired' ? 'fresh ready' : 'resume');
      // Joined at once after the return, as a user who had the invite ready would.
      if (invite) {
        await command(page, 'join_invite', { baseUrl: testServer.url, code: invite });
        steps.push(`the page joins by ${invite}`);
      }
      await expect.poll(async () => (await control.state(me)).live, { timeout: 60_000 }).toBe(1);
      await goHome(page);
      // The names the servers were given while the gateway was down stay their last ones.
      world.renamesServers = false;
      await run(CHANGES_AFTER_RETURN);
    }
    // A server's lists load while servers and channels are renamed: the layout, read last, waits
    // at the server until the renames are made, so a rename lost under the load stays to be seen.
    const whileListsLoad = async (server: string, start: () => Promise<unknown>, change: () => Promise<Step>) => {
      const held = await control.hold(`/api/v1/servers/${server}/layout`, { method: 'GET', times: 1 });
      const started = start();
      await expect.poll(async () => (await control.state(me)).held, { timeout: 30_000 }).toBe(1);
      steps.push(await change());
      await control.release(held);
      await started;
    };
    // Back into every server the user was put out of, through the page.
    const rejoin = async () => {
      for (let code = await world.inviteForTheUser(); code; code = await world.inviteForTheUser()) {
        const invite = code;
        steps.push(`the page joins by ${invite}`);
        await whileListsLoad(
          world.serverOfInvite(invite),
          () => command(page, 'join_invite', { baseUrl: testServer.url, code: invite }),
          () => world.renameDuringJoin(invite),
        );
      }
    };
    await rejoin();
    await run(20);
    // The page opens every server again; then the user is put out of one of them and comes back.
    for (const id of await page.locator('nav [data-sunucu]').evaluateAll((list) => list.map((s) => s.getAttribute('data-sunucu')!))) {
      await openServer(page, id);
    }
    // Put out of the server the page shows: the next server's lists load over renames.
    const leaving = await world.serverTheUserCanLeave();
    if (leaving) {
      await openServer(page, leaving.id);
      // The page goes on to the first server left on its rail.
      const rail = await page.locator('nav [data-sunucu]').evaluateAll((list) => list.map((s) => s.getAttribute('data-sunucu')!));
      const next = rail.find((id) => id !== leaving.id)!;
      await whileListsLoad(
        next,
        async () => steps.push(await world.kickTheUser(leaving)),
        () => world.renameServersOfTheUser(),
      );
    }
    await rejoin();
    // More of the day while the page shows a server, and at last the friends page.
    await run(CHANGES_AT_THE_END);
    await goHome(page);

    // A program started afresh, logged in anew.
    const freshHost = await webHosts.launch();
    const freshContext = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    closing.push(() => freshContext.close());
    const fresh = await freshContext.newPage();
    await fresh.goto(freshHost.url);
    await logIn(fresh, { ...me, name: world.myName });
    // Moderation notices are read at a session's start only: not compared, closed on both.
    for (const p of [page, fresh]) await expect(async () => dismissNotice(p)).toPass({ timeout: 30_000 });
    await goHome(fresh);
    await expect.poll(async () => (await view(fresh)).rail, { timeout: 30_000 }).not.toEqual([]);

    /**
     * The followed page is taken to a place and read while the server holds every list and
     * history request, so nothing it shows there was fetched anew; then the fresh page goes
     * there with the server answering, and must come to show the same. A channel whose history
     * the followed page holds no more (it was put out of the server, or its stream started
     * afresh) is loaded as a first visit loads it: its history request goes on, and the page is
     * read once it has come.
     */
    const compareAt = async (where: string, go: (p: Page) => Promise<void>, timedOut: () => string[] = () => []) => {
      for (const path of LISTS) holds.push(await control.hold(path, { method: 'GET', times: 0 }));
      const history = await control.hold(HISTORY, { method: 'GET', times: 0 });
      holds.push(history);
      await go(page);
      let followed = await settledView(page);
      if ((await control.release(history)) > 0) {
        steps.push(`${where}: history loaded as on a first visit`);
        await page.waitForTimeout(1_000);
        followed = await settledView(page);
      }
      const seen = { ...followed, timeouts: await timeoutLines(page, timedOut()) };
      await releaseLists();
      await go(fresh);
      await expect(async () => {
        const shown = { ...(await view(fresh)), timeouts: await timeoutLines(fresh, timedOut()) };
        expect(seen, `${where}: the followed page, read while lists were held (left), against the fresh one (right)`).toEqual(shown);
      }).toPass({ timeout: 30_000 });
    };

    // First where the followed page stands, before it goes anywhere.
    await compareAt('home', async () => {});
    for (const tab of ['tumu', 'bekleyen']) {
      await compareAt(`friends tab ${tab}`, (p) => p.locator(`[data-sekme="${tab}"]`).click());
    }
    const servers = await fresh.locator('nav [data-sunucu]').evaluateAll((list) => list.map((s) => s.getAttribute('data-sunucu')!));
    for (const id of servers) {
      const timedOut = () => [...world.timeouts].filter((key) => key.startsWith(`${id} `)).map((key) => key.split(' ')[1]!);
      await compareAt(`server ${id}`, (p) => openServer(p, id), timedOut);
      const texts = await fresh
        .locator('[data-panel="kanallar"] [data-kanal][data-tur="text"]')
        .evaluateAll((list) => list.map((c) => c.getAttribute('data-kanal')!));
      for (const channel of texts) {
        await compareAt(`channel ${channel} of server ${id}`, (p) => openChannel(p, channel));
      }
    }
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const tail = steps.slice(-40).join('\n  ');
    throw new Error(`random stream with seed ${seed} failed (PELMARIS_RANDOM_SEED=${seed} runs it again); its last steps:\n  ${tail}\n${message}`, {
      cause: error,
    });
  } finally {
    await releaseLists();
    for (const close of closing.reverse()) await close();
  }
});
