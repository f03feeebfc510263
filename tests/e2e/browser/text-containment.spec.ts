// Another user's text cannot cover or reorder other text, measured in a real
// browser: combining marks stacked without end in a message or a name stay
// inside their own row (the rows around it look the same with that row hidden
// as shown), direction controls in a message, a name (in the program's own
// sentences too) or a reason reorder nothing after them, and a long unbroken
// error on the login screen wraps inside its box.
import type { Locator, Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { api, Control } from './chat';
import { channelId, DEMO, demoUser, expect, openServer, serverId, TEAM_SERVER, test } from './demo';
import { test as plainTest } from './fixtures';
import { boxes, readingOrder, settle, sidewaysScrollers, textLines, within } from './geometry';
import { freshDir, removeDir, requiredEnv, startTestServer, startWebHost } from './servers';

const RLO = '\u202E';
/** A base letter with 250 acute accents stacked above it and 250 grave accents below. */
const STACKED_MESSAGE = `Z${'\u0301'.repeat(250)}${'\u0316'.repeat(250)}`;
/** A display name at the server's limit of 32 characters: a direction override, three letters and marks above them. */
const MARKED_NAME = `${RLO}Ece${'\u0301'.repeat(28)}`;
const LTR_AFTER_RLO_MESSAGE = 'düz satır sonra';

/**
 * The pixels of the list's view above and below the row, as shown and with the row hidden:
 * the same when the row's ink stays inside its own box.
 */
async function surroundings(page: Page, list: Locator, row: Locator) {
  await settle(page);
  const view = (await boxes(list)).visible;
  const own = (await boxes(row)).box;
  const regions = [
    { x: view.left, y: view.top, width: view.right - view.left, height: own.top - view.top },
    { x: view.left, y: own.bottom, width: view.right - view.left, height: view.bottom - own.bottom },
  ].filter((region) => region.height >= 1);
  expect(regions.length, 'rows around the row in view').toBeGreaterThan(0);
  const shoot = () => Promise.all(regions.map((clip) => page.screenshot({ clip, animations: 'disabled', caret: 'hide' })));
  const shown = await shoot();
  await row.evaluate((element) => ((element as HTMLElement).style.visibility = 'hidden'));
  const hidden = await shoot();
  await row.evaluate((element) => ((element as HTMLElement).style.visibility = ''));
  return regions.map((region, index) => ({ region, same: shown[index]!.equals(hidden[index]!) }));
}

test('another user\u2019s text stays inside its own row: stacked marks cover no other row, direction controls reorder nothing after them', async ({
  browser,
  demoPages,
  demoServer,
}) => {
  const deniz = await demoUser(demoServer, DEMO.deniz);
  const ece = await demoUser(demoServer, DEMO.ece);
  const selin = await demoUser(demoServer, DEMO.selin);
  await api(demoServer, ece, 'PATCH', '/users/@me/profile', { display_name: MARKED_NAME });
  const page = await demoPages.open(deniz, { browser, viewport: { width: 1200, height: 760 } });
  await openServer(page, TEAM_SERVER, 'duyurular');
  const channel = await channelId(page, 'duyurular');
  const control = new Control(demoServer);
  const rows = page.locator('[data-yuva="sohbet"] [data-mesaj-id]');
  const sent = [
    [deniz, 'deniz birinci satır'],
    [deniz, 'deniz ikinci satır'],
    [deniz, 'deniz üçüncü satır'],
    [ece, 'ece ilk satır'],
    [ece, STACKED_MESSAGE],
    [deniz, 'deniz dördüncü satır'],
    [deniz, `${RLO}ters yazı`],
    [deniz, LTR_AFTER_RLO_MESSAGE],
  ] as const;
  for (const [index, [user, content]] of sent.entries()) {
    await control.send(user, 'message_create_send', { channel_id: channel, content });
    await expect(rows).toHaveCount(index + 1);
  }
  const list = page.locator('[data-yuva="sohbet"] [role="list"]');

  // A moderator with that name bans with a reason that starts with a direction override.
  await api(demoServer, ece, 'POST', `/servers/${await serverId(page, TEAM_SERVER)}/bans`, {
    user_id: selin.id,
    reason: `${RLO}kurala uymadı`,
  });

  const cases: Array<{ text: string; check: () => Promise<void> }> = [
    {
      text: 'combining marks stacked in a message',
      check: async () => {
        const row = rows.filter({ hasText: STACKED_MESSAGE });
        expect((await surroundings(page, list, row)).filter((region) => !region.same), 'regions drawn over').toEqual([]);
      },
    },
    {
      text: 'combining marks stacked in a name',
      check: async () => {
        const row = rows.filter({ hasText: 'ece ilk satır' });
        await expect(row.locator('.mesaj-yazari')).toHaveText(MARKED_NAME);
        expect((await surroundings(page, list, row)).filter((region) => !region.same), 'regions drawn over').toEqual([]);
      },
    },
    {
      text: 'a direction override in a message',
      check: async () => expect(await readingOrder(list, LTR_AFTER_RLO_MESSAGE)).toBe('in order'),
    },
    {
      text: 'a direction override in a name, in a sentence of the program\u2019s own (a dialog\u2019s title)',
      check: async () => {
        await page.locator('[data-yuva="uye-listesi"] [data-uye]', { hasText: 'Ece' }).click({ button: 'right' });
        await page.getByRole('menu').getByRole('menuitem', { name: tr.modYasakla }).click();
        const title = page.getByRole('dialog').getByRole('heading');
        try {
          await expect(title).toContainText('Ece');
          expect(await readingOrder(title, tr.modYasaklaBaslik.replace('{ad}', ''))).toBe('in order');
        } finally {
          await page.keyboard.press('Escape');
          await expect(page.getByRole('dialog')).toHaveCount(0);
        }
      },
    },
    {
      text: 'a direction override in a name, in the audit log\u2019s sentence',
      check: async () => {
        await page.locator('[data-panel="kanallar"] [data-sunucu-ayarlari]').click();
        await page.locator('.ayar-kategorileri [data-kategori]', { hasText: new RegExp(`^${tr.katDenetim}$`) }).click();
        const entry = page.locator('[data-eylem-kodu="member_ban"]').first();
        await expect(entry).toContainText(selin.name);
        expect(await readingOrder(entry.locator('.denetim-cumlesi'), selin.name)).toBe('in order');
        expect(await readingOrder(entry.locator('.denetim-cumlesi'), tr.den_member_ban)).toBe('in order');
      },
    },
    {
      text: 'a direction override in a ban reason, before the time',
      check: async () => {
        await page.locator('.ayar-kategorileri [data-kategori]', { hasText: new RegExp(`^${tr.katYasaklilar}$`) }).click();
        const meta = page.locator('.sunucu-liste-satiri', { hasText: selin.name }).locator('.sunucu-liste-alti');
        const time = /\d[\d.:\s]*\d/.exec((await meta.textContent()) ?? '')?.[0];
        expect(time, 'the ban shows its time').toBeTruthy();
        expect(await readingOrder(meta, time!)).toBe('in order');
      },
    },
  ];
  const faults: string[] = [];
  for (const { text, check } of cases) {
    try {
      await check();
    } catch (error) {
      faults.push(`${text}: ${(error as Error).message.split('\n').slice(0, 6).join(' ')}`);
    }
  }
  expect(faults).toEqual([]);
});

plainTest('a long unbroken error on the login screen wraps inside its box, at the minimum window', async ({ page }) => {
  // A server behind a certificate nobody here trusts: the error names its address.
  const server = await startTestServer(requiredEnv('PELMARIS_TESTSERVER'), { tls: true });
  const dir = freshDir('tls');
  const host = await startWebHost(requiredEnv('PELMARIS_WEBHOST'), server.url, dir);
  try {
    await page.setViewportSize({ width: 820, height: 560 });
    await page.goto(host.url);
    await page.getByLabel(tr.eposta).fill('kimse@example.test');
    await page.getByLabel(tr.parola).fill('bir-parola-42');
    await page.getByLabel(tr.parola).press('Enter');
    const error = page.getByRole('alert').filter({ hasText: /\S{40,}/ });
    await expect(error).toBeVisible();
    const { box, view } = await boxes(error);
    expect(within(box, view), `error box ${JSON.stringify(box)} in the window`).toBe(true);
    const outside = (await textLines(error)).filter((line) => !within(line.box, box));
    expect(outside, 'lines of the error outside its box').toEqual([]);
    expect(await sidewaysScrollers(page.locator('body'))).toEqual([]);
  } finally {
    await host.stop();
    await server.stop();
    removeDir(dir);
  }
});

test('direction controls in my own name reorder nothing beside it in my member row', async ({ browser, demoPages, demoServer }) => {
  const deniz = await demoUser(demoServer, DEMO.deniz);
  const page = await demoPages.open(deniz, { browser, viewport: { width: 1200, height: 760 } });
  await openServer(page, TEAM_SERVER, 'genel');
  const own = page.locator('[data-yuva="uye-listesi"] [data-uye][data-ben] .uye-adi');
  const you = tr.sen.trim();
  const controls = [
    ['an override', '\u202E'],
    ['an embedding', '\u202B'],
    ['an isolate left open', '\u2067'],
  ] as const;
  const faults: string[] = [];
  try {
    for (const [what, control] of controls) {
      await api(demoServer, deniz, 'PATCH', '/users/@me/profile', { display_name: `${control}Deniz` });
      await expect(own).toContainText(`${control}Deniz`);
      await settle(page);
      const order = await readingOrder(own, you);
      if (order !== 'in order') faults.push(`${what}: "${you}" ${order}`);
    }
  } finally {
    await api(demoServer, deniz, 'PATCH', '/users/@me/profile', { display_name: deniz.name });
  }
  expect(faults).toEqual([]);
});
