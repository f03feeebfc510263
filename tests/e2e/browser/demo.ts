// The demo test chat server (four users who share two servers, friends, a
// request and a direct message) with a fixture that opens a demo user's page
// on a web host of its own, and the server's REST calls that tests use to
// change things as another user would.
import type { Browser, Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { expect, test as base } from './fixtures';
import { freshDir, removeDir, requiredEnv, startTestServer, startWebHost, type TestServer, type WebHost } from './servers';

/** The demo users, in the server's order. */
export const DEMO = { deniz: 0, ece: 1, mert: 2, selin: 3 } as const;
export const TEAM_SERVER = 'Pelmaris Ekibi';
export const CLUB_SERVER = 'Kitap Kulubu';

export interface DemoPages {
  /**
   * Opens the demo user's page in `browser`'s new context at this window size, with these local
   * preferences stored before the page starts, and logs in through the login screen.
   */
  open(
    user: number,
    options: { browser: Browser; viewport: { width: number; height: number }; storage?: Record<string, string> },
  ): Promise<Page>;
}

export const test = base.extend<{ demoPages: DemoPages }, { demoServer: TestServer }>({
  demoServer: [
    async ({}, use) => {
      const server = await startTestServer(requiredEnv('PELMARIS_TESTSERVER'), { demo: true });
      let ending;
      try {
        await use(server);
      } finally {
        ending = await server.stop();
      }
      if (ending.byItself || ending.code !== 0) throw new Error(`demo test server ended with code ${ending.code}, signal ${ending.signal}`);
    },
    { scope: 'worker' },
  ],

  demoPages: async ({ demoServer }, use) => {
    const hosts: WebHost[] = [];
    const contexts: Array<{ close(): Promise<void> }> = [];
    try {
      await use({
        async open(user, { browser, viewport, storage = {} }) {
          const login = demoServer.demoLogins[user];
          if (!login) throw new Error(`the demo server seeded no user ${user}`);
          const host = await startWebHost(requiredEnv('PELMARIS_WEBHOST'), demoServer.url, freshDir('demo'));
          hosts.push(host);
          const context = await browser.newContext({ viewport });
          contexts.push(context);
          if (Object.keys(storage).length > 0) {
            await context.addInitScript((entries) => {
              for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
            }, storage);
          }
          const page = await context.newPage();
          await page.goto(host.url);
          await page.getByLabel(tr.eposta).fill(login.email);
          await page.getByLabel(tr.parola).fill(login.password);
          await page.getByLabel(tr.parola).press('Enter');
          await expect(page.getByRole('main')).toHaveAttribute('data-kullanici', /.+/);
          return page;
        },
      });
    } finally {
      for (const context of contexts) await context.close().catch(() => undefined);
      const faults: string[] = [];
      for (const host of hosts) {
        const ending = await host.stop();
        if (ending.byItself || ending.code !== 0) faults.push(`web host ${host.url} ended with code ${ending.code}, signal ${ending.signal}`);
        removeDir(host.dataDir);
      }
      if (faults.length) throw new Error(faults.join('\n'));
    }
  },
});

export { expect };

/** Calls the demo server's REST interface as the demo user; fails the test on an error status. */
export async function asDemoUser(server: TestServer, user: number, method: string, path: string, body?: object): Promise<unknown> {
  const login = server.demoLogins[user]!;
  const session = await fetch(`${server.url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(login),
  });
  expect(session.status).toBe(200);
  const { token } = (await session.json()) as { token: string };
  const response = await fetch(`${server.url}/api/v1/${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  expect(response.status, `${method} ${path}: ${response.status}`).toBeLessThan(300);
  return response.status === 204 ? null : response.json();
}

/** Opens a server from the rail by its name, and one of its text channels by name when given. */
export async function openServer(page: Page, serverName: string, channel?: string): Promise<void> {
  await page.getByRole('navigation').locator(`[data-sunucu][title^="${serverName} — "]`).click();
  const panel = page.locator('[data-panel="kanallar"]');
  await expect(panel.getByText(serverName, { exact: true })).toBeVisible();
  if (channel) {
    const row = panel.locator(`[data-kanal][data-ad="${channel}"]`);
    if ((await row.getAttribute('data-secili')) === null) await row.click();
    await expect(row).toHaveAttribute('data-secili', '');
  }
}

/** Sends a message from the page's active channel as the composer would. */
export async function sendFromPage(page: Page, content: string): Promise<void> {
  await page.evaluate(async (text) => {
    const response = await fetch('ipc/send_message', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ content: text }),
    });
    if (response.status !== 200) throw new Error(`send_message: ${response.status} ${await response.text()}`);
  }, content);
}
