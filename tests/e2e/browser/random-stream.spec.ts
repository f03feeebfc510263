// A long day in one test: a page that has followed a seeded random stream of
// changes of every kind (messages, members, roles, channels, categories,
// servers, friends, direct messages, read marks, mutes, voice), with a burst, and
// a gateway drop during which the changes go on and are replayed after the
// resume, shows what a page of a program started afresh and logged in anew
// shows: its state comes straight from the server's records.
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
const CHANGES_AFTER_RESUME = 100;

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
    const flags = (el: Element, names: string[]) => names.filter((name) => el.hasAttribute(name)).join(' ');
    const all = (root: ParentNode | null, selector: string) => (root ? Array.from(root.querySelectorAll(selector)) : []);
    const panel = document.querySelector('[data-panel="kanallar"]');
    const byId = (a: string, b: string) => a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
    const messages = all(document, '[data-yuva="sohbet"] [data-mesaj-id]')
      .map((row) => [row.getAttribute('data-mesaj-id')!, text(row.querySelector('.mesaj-govdesi'))] as const)
      .sort((a, b) => byId(a[0], b[0]));
    return {
      rail: all(document, 'nav [data-sunucu]').map((server) => [
        server.getAttribute('data-sunucu'),
        server.getAttribute('title'),
        flags(server, ['data-secili', 'data-sessiz', 'data-simge']),
        flags(server.parentElement!, ['data-okunmamis']),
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

/** Both pages show the same, once the changes in flight have come through. */
async function expectSameView(followed: Page, fresh: Page, where: string): Promise<void> {
  await expect(async () => {
    const [a, b] = [await view(followed), await view(fresh)];
    expect(a, `${where}: the followed page (left) against the fresh one (right)`).toEqual(b);
  }).toPass({ timeout: 30_000 });
}

test('a page that followed a random day shows what a freshly opened page shows', async ({ page, browser, webHosts, testServer }) => {
  const seed = seedOf();
  const steps: Step[] = [];
  let closeFresh = async () => {};
  try {
    const random = new Random(seed);
    const control = new Control(testServer);
    const world = await World.create(testServer, control, random);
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

    // The gateway drops; the reconnect waits at the server while the day goes on.
    const held = await control.hold('/api/v1/gateway');
    expect(await control.drop(me)).toBe(1);
    await expect.poll(async () => (await control.state(me)).held, { timeout: 60_000 }).toBe(1);
    steps.push('drop');
    await run(CHANGES_WHILE_DOWN);
    for (const s of world.servers) steps.push(await world.renameServer(s));
    steps.push(await world.serverChange());
    const invite = await world.inviteForTheUser();
    await control.release(held);
    steps.push('resume');
    // Joined at once after the resume, as a user who had the invite ready would.
    if (invite) {
      await command(page, 'join_invite', { baseUrl: testServer.url, code: invite });
      steps.push(`the page joins by ${invite}`);
    }
    await expect.poll(async () => (await control.state(me)).live, { timeout: 60_000 }).toBe(1);
    await goHome(page);
    // The names the servers were given while the gateway was down stay their last ones.
    world.renamesServers = false;
    await run(CHANGES_AFTER_RESUME);
    // Back into every server the user was put out of, through the page.
    const rejoin = async () => {
      for (let code = await world.inviteForTheUser(); code; code = await world.inviteForTheUser()) {
        await command(page, 'join_invite', { baseUrl: testServer.url, code });
        steps.push(`the page joins by ${code}`);
      }
    };
    await rejoin();
    await run(20);
    // The page opens every server again; then the user is put out of one of them and comes back.
    for (const id of await page.locator('nav [data-sunucu]').evaluateAll((list) => list.map((s) => s.getAttribute('data-sunucu')!))) {
      await openServer(page, id);
    }
    steps.push(await world.kickTheUser());
    await rejoin();
    await goHome(page);

    // A program started afresh, logged in anew.
    const freshHost = await webHosts.launch();
    const freshContext = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    closeFresh = () => freshContext.close();
    const fresh = await freshContext.newPage();
    await fresh.goto(freshHost.url);
    await logIn(fresh, me);
    // Moderation notices are read at a session's start only: not compared, closed on both.
    for (const p of [page, fresh]) await expect(async () => dismissNotice(p)).toPass({ timeout: 30_000 });
    await goHome(fresh);
    await expectSameView(page, fresh, 'home');
    for (const tab of ['tumu', 'bekleyen']) {
      for (const p of [page, fresh]) await p.locator(`[data-sekme="${tab}"]`).click();
      await expectSameView(page, fresh, `friends tab ${tab}`);
    }
    const servers = await fresh.locator('nav [data-sunucu]').evaluateAll((list) => list.map((s) => s.getAttribute('data-sunucu')!));
    for (const id of servers) {
      for (const p of [page, fresh]) await openServer(p, id);
      await expectSameView(page, fresh, `server ${id}`);
      const texts = await fresh
        .locator('[data-panel="kanallar"] [data-kanal][data-tur="text"]')
        .evaluateAll((list) => list.map((c) => c.getAttribute('data-kanal')!));
      for (const channel of texts) {
        for (const p of [page, fresh]) await openChannel(p, channel);
        await expectSameView(page, fresh, `channel ${channel} of server ${id}`);
      }
    }
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const tail = steps.slice(-40).join('\n  ');
    throw new Error(`random stream with seed ${seed} failed (PELMARIS_RANDOM_SEED=${seed} runs it again); its last steps:\n  ${tail}\n${message}`, {
      cause: error,
    });
  } finally {
    await closeFresh();
  }
});
