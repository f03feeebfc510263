// The login screen in a real browser against the web host and the test chat
// server: the first screen, registration with the mailed code, a wrong
// password in both languages, and the saved session coming back on a reload
// and on a restart of the program.
import type { Page, Response } from '@playwright/test';
import { decode, decodeError, decodeGatewayStatus, type GatewayStatus } from '../../../ui/codec';
import { coreMessages } from '../../../ui/texts/core-messages';
import { en } from '../../../ui/texts/en';
import { tr } from '../../../ui/texts/tr';
import { createVerifiedAccount, expect, newAccount, recordCommands, test, type SentCommand } from './fixtures';

const WRONG_CREDENTIALS = 'e-posta veya parola hatali';

function fill(text: string, values: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}

function connectModes(sent: readonly SentCommand[]): unknown[] {
  return sent.filter((command) => command.name === 'gateway_connect').map((command) => command.args?.mode);
}

/** The answer to the next `gateway_connect` of this mode. */
function connectAnswer(page: Page, mode: string) {
  return page.waitForResponse(
    (response) =>
      response.url().endsWith('/ipc/gateway_connect') &&
      (response.request().postDataJSON() as { mode?: unknown } | null)?.mode === mode,
  );
}

/** The CorePacket type of an error reply. */
const ERROR_PACKET = 9;

/** The gateway status a `gateway_connect` answered with; fails on an error reply. */
async function gatewayStatus(response: Response): Promise<GatewayStatus> {
  expect(response.status()).toBe(200);
  const packet = decode(new Uint8Array(await response.body()));
  const problem = packet.type === ERROR_PACKET ? decodeError(packet.payload).message : '';
  expect(packet.type, problem).not.toBe(ERROR_PACKET);
  return decodeGatewayStatus(packet.payload);
}

/** The logged-in view: the main shell, whose root names the user it shows. */
function mainView(page: Page) {
  return page.getByRole('main');
}

test('the program starts to the login screen', async ({ page, webHosts, testServer }) => {
  const host = await webHosts.launch();
  await page.goto(host.url);

  await expect(page.getByLabel(tr.eposta)).toBeVisible();
  await expect(page.getByLabel(tr.parola)).toBeVisible();
  await expect(page.getByRole('button', { name: tr.kayitOl })).toBeVisible();
  await expect(page.getByRole('button', { name: tr.girisYap, pressed: true })).toBeVisible();
  // The server the web host was pointed at is the one the screen names.
  await expect(page.getByText(fill(tr.sunucuEtiketi, { url: testServer.url }), { exact: true })).toBeVisible();
  // A fresh data directory holds no session: nothing to continue, nobody logged in.
  await expect(page.getByRole('button', { name: tr.kaldiginYerden })).toHaveCount(0);
  await expect(mainView(page)).toHaveCount(0);
});

test('a new user registers, verifies the mailed code and lands logged in; the saved session returns on reload and restart', async ({
  page,
  webHosts,
  testServer,
}) => {
  const account = newAccount('kayit');
  const host = await webHosts.launch();
  const sent = recordCommands(page);
  await page.goto(host.url);

  await page.getByRole('button', { name: tr.kayitOl }).click();
  await page.getByLabel(tr.kullaniciAdiIpucu).fill(account.handle);
  await page.getByLabel(tr.gorunenAdIstege).fill(account.name);
  await page.getByLabel(tr.eposta).fill(account.email);
  await page.getByLabel(tr.parola).fill(account.password);
  await page.getByRole('button', { name: tr.hesapAc }).click();

  // The server wants the address verified first: the code card, naming the address.
  await expect(page.getByRole('heading', { name: tr.dogrulamaBaslik })).toBeVisible();
  await expect(page.getByText(fill(tr.dogrulamaAciklama, { eposta: account.email }), { exact: true })).toBeVisible();
  const codeInput = page.getByLabel(tr.dogrulamaKodu);
  await expect(codeInput).toBeFocused();

  // The mailed code, pasted with spaces and a stray seventh digit: six are kept and sent once.
  const code = await testServer.codeFor(account.email);
  expect(code).toMatch(/^\d{6}$/);
  const verified = connectAnswer(page, 'verify');
  await page.keyboard.insertText(`${code.split('').join(' ')} 7`);

  await expect(mainView(page)).toHaveAttribute('data-kullanici', account.name);
  expect(await gatewayStatus(await verified)).toMatchObject({ connected: true, username: account.name });
  await expect(page.getByLabel(tr.parola)).toHaveCount(0);
  expect(connectModes(sent)).toEqual(['register', 'verify']);
  const verify = sent.find((command) => command.args?.mode === 'verify');
  expect(verify?.args).toMatchObject({ email: account.email, password: account.password, code });

  // Reload: the page starts over, calls acilis_girisi and is logged in again with nothing typed.
  sent.length = 0;
  const reloadLogin = page.waitForResponse((response) => response.url().endsWith('/ipc/acilis_girisi'));
  await page.reload();
  expect((await reloadLogin).status()).toBe(200);
  await expect(mainView(page)).toHaveAttribute('data-kullanici', account.name);
  expect(connectModes(sent)).toEqual([]);

  // Restart of the program on the same data directory: the session saved on disk comes back.
  expect(await host.stop()).toEqual({ code: 0, signal: null, byItself: false });
  const restarted = await webHosts.launch(host.dataDir);
  sent.length = 0;
  const restartLogin = page.waitForResponse((response) => response.url().endsWith('/ipc/acilis_girisi'));
  await page.goto(restarted.url);
  expect((await restartLogin).status()).toBe(200);
  await expect(mainView(page)).toHaveAttribute('data-kullanici', account.name);
  await expect(page.getByLabel(tr.parola)).toHaveCount(0);
  expect(connectModes(sent)).toEqual([]);
});

test('a wrong password shows the translated error, in Turkish and in English', async ({
  page,
  webHosts,
  testServer,
}) => {
  // The table translates the server's text; Turkish shows it as it came.
  expect(coreMessages[WRONG_CREDENTIALS]).toBe('Incorrect email or password');
  const account = newAccount('parola');
  await createVerifiedAccount(testServer, account);
  const host = await webHosts.launch();
  const sent = recordCommands(page);
  await page.goto(host.url);

  await page.getByLabel(tr.eposta).fill(account.email);
  await page.getByLabel(tr.parola).fill('yanlis-parola-1');
  await page.getByLabel(tr.parola).press('Enter');
  await expect(page.getByRole('alert')).toHaveText(WRONG_CREDENTIALS);
  await expect(mainView(page)).toHaveCount(0);

  // The language button stores English and reloads the page.
  await page.getByRole('button', { name: 'EN' }).click();
  await expect(page.getByLabel(en.parola)).toBeVisible();
  await page.getByLabel(en.eposta).fill(account.email);
  await page.getByLabel(en.parola).fill('yanlis-parola-2');
  await page.getByLabel(en.parola).press('Enter');
  await expect(page.getByRole('alert')).toHaveText(coreMessages[WRONG_CREDENTIALS]!);
  await expect(mainView(page)).toHaveCount(0);

  // The right password still works after two wrong ones.
  const loggedIn = connectAnswer(page, 'login');
  await page.getByLabel(en.parola).fill(account.password);
  await page.getByLabel(en.parola).press('Enter');
  await expect(mainView(page)).toHaveAttribute('data-kullanici', account.name);
  expect(await gatewayStatus(await loggedIn)).toMatchObject({ connected: true, username: account.name });
  expect(connectModes(sent)).toEqual(['login', 'login', 'login']);
});
