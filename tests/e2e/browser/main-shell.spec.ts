// The main shell in a real browser against the web host and the test chat
// server: a fresh user creates a server from the rail, lands in its text
// channel, sends a message with Enter and sees the server's echo; a reload of
// the page brings the same server and message back from the core.
import type { Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { expect, newAccount, test } from './fixtures';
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
