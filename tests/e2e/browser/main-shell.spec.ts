// The main shell in a real browser against the web host and the test chat
// server: a fresh user creates a server from the rail, lands in its text
// channel, sends a message with Enter and sees the server's echo; a reload of
// the page brings the same server and message back from the core.
import type { Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { expect, newAccount, test } from './fixtures';
import { settle } from './geometry';
import type { TestServer } from './servers';

/** Registers through the login screen and enters the mailed code; ends in the main shell. */
async function registerAndVerify(page: Page, server: TestServer, account: ReturnType<typeof newAccount>): Promise<void> {
  await page.getByRole('button', { name: tr.kayitOl }).click();
  await page.getByLabel(tr.kullaniciAdiIpucu).fill(account.handle);
  await page.getByLabel(tr.gorunenAdIstege).fill(account.name);
  await page.getByLabel(tr.eposta).fill(account.email);
  await page.getByLabel(tr.parola).fill(account.password);
  await page.getByRole('button', { name: tr.hesapAc }).click();
  const codeInput = page.getByLabel(tr.dogrulamaKodu);
  await expect(codeInput).toBeFocused();
  await codeInput.fill(await server.codeFor(account.email));
  await expect(page.getByRole('main')).toHaveAttribute('data-kullanici', account.name);
}

/** The server buttons of the rail, one per server the user is in. */
function railServers(page: Page) {
  return page.getByRole('navigation').locator('[data-sunucu]');
}

function channelPanel(page: Page) {
  return page.locator('[data-panel="kanallar"]');
}

/** The active channel's messages that this user wrote. */
function myMessages(page: Page) {
  return page.locator('[data-yuva="sohbet"] [data-mesaj-id][data-benim]');
}

/** The one server is selected in the rail under its name, and its first text channel is the active one. */
async function expectServerOpen(page: Page, serverName: string): Promise<void> {
  await expect(railServers(page)).toHaveCount(1);
  const serverButton = railServers(page).first();
  await expect(serverButton).toHaveAttribute('title', new RegExp(`^${serverName} — `));
  await expect(serverButton).toHaveAttribute('data-secili', '');
  await expect(channelPanel(page).getByText(serverName, { exact: true })).toBeVisible();
  const textChannel = channelPanel(page).locator('[data-kanal][data-tur="text"]').first();
  await expect(textChannel).toBeVisible();
  await expect(textChannel).toHaveAttribute('data-secili', '');
}

test('a new user creates a server from the rail, writes in its text channel, and both are back after a reload', async ({
  page,
  webHosts,
  testServer,
}) => {
  const account = newAccount('kabuk');
  const serverName = 'Bataklik Kulubu';
  const text = `Merhaba bataklik, ${account.handle} burada`;
  const host = await webHosts.launch();
  await page.goto(host.url);
  await registerAndVerify(page, testServer, account);

  // A fresh account is in no server yet.
  await expect(railServers(page)).toHaveCount(0);

  await page.getByRole('navigation').getByRole('button', { name: tr.yeniSunucuKur }).click();
  const dialog = page.getByRole('dialog', { name: tr.yeniSunucuKur });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText(tr.sunucuKurAciklama, { exact: true })).toBeVisible();
  const nameField = dialog.getByLabel(tr.sunucuAdiSor);
  await expect(nameField).toBeFocused();
  // Nothing to create from an empty name.
  await expect(dialog.getByRole('button', { name: tr.kur })).toBeDisabled();
  await nameField.fill(`  ${serverName}  `);
  await dialog.getByRole('button', { name: tr.kur }).click();
  await expect(dialog).toHaveCount(0);

  // The new server is in the rail under its trimmed name; it opens with its text channel
  // active (a click on that channel now would send the messages panel back).
  await railServers(page).first().click();
  await expectServerOpen(page, serverName);
  await expect(myMessages(page)).toHaveCount(0);

  const composer = page.getByRole('textbox', { name: tr.mesajYaz });
  await expect(composer).toBeEnabled();
  await composer.fill(text);
  await composer.press('Enter');
  // The message shows once the server has echoed it; the field is empty for the next one.
  await expect(myMessages(page)).toHaveCount(1);
  await expect(myMessages(page).first()).toBeVisible();
  await expect(myMessages(page).first()).toContainText(text);
  await expect(myMessages(page).first()).toContainText(account.name);
  await expect(composer).toHaveValue('');
  await expect(page.locator('[data-yuva="sohbet"]').getByRole('alert')).toHaveCount(0);

  await page.reload();
  await expect(page.getByRole('main')).toHaveAttribute('data-kullanici', account.name);
  // The core kept the selection: the same server and channel, with the message from the history.
  await expectServerOpen(page, serverName);
  await expect(myMessages(page)).toHaveCount(1);
  await expect(myMessages(page).first()).toBeVisible();
  await expect(myMessages(page).first()).toContainText(text);
  await expect(page.getByRole('textbox', { name: tr.mesajYaz })).toBeEnabled();
});

/** Sends messages as the composer would, numbered from `from`, each after the last one showed. */
async function sendNumbered(page: Page, from: number, to: number): Promise<void> {
  for (let n = from; n < to; n += 1) {
    await page.evaluate(async (content) => {
      const response = await fetch('ipc/send_message', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ content }),
      });
      if (response.status !== 200) throw new Error(`send_message: ${response.status} ${await response.text()}`);
    }, `kaydirma satiri ${n}`);
  }
  // Every message has come back from the server and is in the list.
  await expect(page.locator('[data-yuva="sohbet"] [aria-setsize]').first()).toHaveAttribute('aria-setsize', String(to));
}

/** Where the message scroller stands, and where its rendered rows stand within its view. */
function scrollerState(page: Page) {
  return page.evaluate(() => {
    const scroller = document.querySelector<HTMLElement>('[data-yuva="sohbet"] [role="list"]')!;
    const view = scroller.getBoundingClientRect();
    const rows = Array.from(scroller.querySelectorAll<HTMLElement>('[data-mesaj-id]'));
    const last = rows[rows.length - 1]!.getBoundingClientRect();
    return {
      overflows: scroller.scrollHeight > scroller.clientHeight,
      rendered: rows.length,
      /** The newest row's bottom edge above the view's bottom edge. */
      lastAboveBottom: view.bottom - last.bottom,
      places: Object.fromEntries(
        rows.map((row) => [row.textContent ?? '', row.getBoundingClientRect().top - view.top] as const).filter(([, top]) => top > 0 && top < view.height),
      ),
    };
  });
}

/**
 * The rows in view before are in view still (but one at each edge, which a
 * fraction of a pixel may take out), each within `tolerance` pixels of where it stood.
 */
function expectRowsInPlace(before: Record<string, number>, after: Record<string, number>, tolerance: number): void {
  const shared = Object.keys(before).filter((row) => row in after);
  expect(shared.length).toBeGreaterThanOrEqual(Object.keys(before).length - 2);
  for (const row of shared) expect(Math.abs(after[row]! - before[row]!), row).toBeLessThanOrEqual(tolerance);
}

test('the message list opens at the newest message, stays there as messages come, and leaves a reader where they are', async ({
  page,
  webHosts,
  testServer,
}) => {
  const account = newAccount('kaydir');
  const host = await webHosts.launch();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.url);
  await registerAndVerify(page, testServer, account);
  await page.getByRole('navigation').getByRole('button', { name: tr.yeniSunucuKur }).click();
  const dialog = page.getByRole('dialog', { name: tr.yeniSunucuKur });
  await dialog.getByLabel(tr.sunucuAdiSor).fill('Kaydirma');
  await dialog.getByRole('button', { name: tr.kur }).click();
  await railServers(page).first().click();
  await expectServerOpen(page, 'Kaydirma');

  // A history shorter than the view stands at its bottom.
  await sendNumbered(page, 0, 3);
  await settle(page);
  let state = await scrollerState(page);
  expect(state.overflows).toBe(false);
  expect(Math.abs(state.lastAboveBottom)).toBeLessThan(1);

  // Short, longer than the view: at the bottom as messages come.
  await sendNumbered(page, 3, 40);
  await settle(page);
  state = await scrollerState(page);
  expect(state.overflows).toBe(true);
  expect(Math.abs(state.lastAboveBottom)).toBeLessThan(1);

  // A reader further up: a new message leaves the rows in view where they are.
  const scrollUpBy = (px: number) =>
    page.evaluate(async (by) => {
      const scroller = document.querySelector<HTMLElement>('[data-yuva="sohbet"] [role="list"]')!;
      scroller.scrollTop -= by;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    }, px);
  await scrollUpBy(300);
  let before = await scrollerState(page);
  expect(before.lastAboveBottom).toBeLessThan(-250);
  await sendNumbered(page, 40, 41);
  await settle(page);
  let after = await scrollerState(page);
  // Rows stand at fractions of a pixel: the view may settle by less than one.
  expectRowsInPlace(before.places, after.places, 1);

  // A long history renders only the rows near the view; it opens and stays at the bottom the same way.
  await page.evaluate(() => {
    const scroller = document.querySelector<HTMLElement>('[data-yuva="sohbet"] [role="list"]')!;
    scroller.scrollTop = scroller.scrollHeight;
  });
  await sendNumbered(page, 41, 130);
  await settle(page);
  state = await scrollerState(page);
  expect(state.rendered).toBeLessThan(100);
  expect(Math.abs(state.lastAboveBottom)).toBeLessThan(1);
  await expect(page.getByText('kaydirma satiri 129', { exact: true })).toBeInViewport();

  await sendNumbered(page, 130, 131);
  await settle(page);
  state = await scrollerState(page);
  expect(Math.abs(state.lastAboveBottom)).toBeLessThan(1);
  await expect(page.getByText('kaydirma satiri 130', { exact: true })).toBeInViewport();

  await scrollUpBy(600);
  before = await scrollerState(page);
  expect(Object.keys(before.places).length).toBeGreaterThan(3);
  await expect(page.getByText('kaydirma satiri 130', { exact: true })).not.toBeInViewport();
  await sendNumbered(page, 131, 133);
  await settle(page);
  after = await scrollerState(page);
  // The rows scrolled into view above came in earlier: they stand still, with no second arrival.
  expectRowsInPlace(before.places, after.places, 1);
  await expect(page.getByText('kaydirma satiri 132', { exact: true })).not.toBeInViewport();

  // Just above the newest message, the rows that come in are rendered below the view; however
  // many come, the rows in view stay within a fraction of a pixel of their place.
  await page.evaluate(() => {
    const scroller = document.querySelector<HTMLElement>('[data-yuva="sohbet"] [role="list"]')!;
    scroller.scrollTop = -60;
  });
  await settle(page);
  before = await scrollerState(page);
  for (let n = 133; n < 139; n += 1) await sendNumbered(page, n, n + 1);
  await settle(page);
  after = await scrollerState(page);
  expectRowsInPlace(before.places, after.places, 1);
  await expect(page.getByText('kaydirma satiri 138', { exact: true })).not.toBeInViewport();

  // The page opened again: the same history opens at its newest message.
  await page.reload();
  await expectServerOpen(page, 'Kaydirma');
  await expect(page.getByText('kaydirma satiri 138', { exact: true })).toBeInViewport();
  await settle(page);
  state = await scrollerState(page);
  expect(Math.abs(state.lastAboveBottom)).toBeLessThan(1);
});
