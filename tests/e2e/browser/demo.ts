// The demo test chat server (four users who share two servers, friends, a
// request and a direct message) for the tests of one worker, a fixture that
// opens a demo user's page on a web host of its own, and the demo users'
// logins for REST calls and control frames as another device would make them.
import type { Browser, Page } from '@playwright/test';
import { expect, logIn, test as base, type ChatUser } from './fixtures';
import { freshDir, removeDir, requiredEnv, startTestServer, startWebHost, type TestServer, type WebHost } from './servers';

/** The demo users, in the server's order. */
export const DEMO = { deniz: 0, ece: 1, mert: 2, selin: 3 } as const;
export const TEAM_SERVER = 'Pelmaris Ekibi';
export const CLUB_SERVER = 'Kitap Kulubu';

export interface DemoPages {
  /**
   * Opens the user's page in a new context of `browser` at this window size, with these local
   * preferences stored before the page starts, and logs in through the login screen.
   */
  open(
    user: ChatUser,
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
          await logIn(page, user);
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

/** Logs the demo user in over REST, as another device would; the name is the one the server holds now. */
export async function demoUser(server: TestServer, index: number): Promise<ChatUser> {
  const login = server.demoLogins[index];
  if (!login) throw new Error(`the demo server seeded no user ${index}`);
  const answer = await fetch(`${server.url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(login),
  });
  expect(answer.status).toBe(200);
  const session = (await answer.json()) as { token: string; user: { id: string; username: string; handle: string } };
  return { ...login, id: session.user.id, token: session.token, handle: session.user.handle, name: session.user.username };
}

/** Opens a server from the rail by its name, and one of its channels by name when given. */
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

/** The id of a server in the page's rail, and of one of the open server's channels. */
export async function serverId(page: Page, serverName: string): Promise<string> {
  return (await page.getByRole('navigation').locator(`[data-sunucu][title^="${serverName} — "]`).getAttribute('data-sunucu'))!;
}
export async function channelId(page: Page, channel: string): Promise<string> {
  return (await page.locator(`[data-panel="kanallar"] [data-kanal][data-ad="${channel}"]`).getAttribute('data-kanal'))!;
}
