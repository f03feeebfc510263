// Playwright fixtures: one test chat server per worker, and web hosts started
// on demand by each test (each with its own data directory unless the test
// hands one over to a restart). Everything a test started is stopped after it.
import { expect, test as base, type Page, type Request } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import {
  freshDir,
  removeDir,
  requiredEnv,
  startTestServer,
  startWebHost,
  type TestServer,
  type WebHost,
} from './servers';

export interface WebHosts {
  /** Starts a web host on `dataDir` (a fresh one when omitted) against the worker's test server. */
  launch(dataDir?: string): Promise<WebHost>;
}

export const test = base.extend<{ webHosts: WebHosts }, { testServer: TestServer }>({
  testServer: [
    async ({}, use) => {
      const server = await startTestServer(requiredEnv('PELMARIS_TESTSERVER'));
      let ending;
      try {
        await use(server);
      } finally {
        ending = await server.stop();
      }
      if (ending.byItself || ending.code !== 0) {
        throw new Error(`test server ${ending.byItself ? 'ended by itself' : 'stopped'} with code ${ending.code}, signal ${ending.signal}`);
      }
    },
    { scope: 'worker' },
  ],

  webHosts: async ({ testServer }, use) => {
    const hosts: WebHost[] = [];
    const dirs = new Set<string>();
    try {
      await use({
        async launch(dataDir) {
          const dir = dataDir ?? freshDir('data');
          dirs.add(dir);
          const host = await startWebHost(requiredEnv('PELMARIS_WEBHOST'), testServer.url, dir);
          hosts.push(host);
          return host;
        },
      });
    } finally {
      // A web host must live until it is stopped, and a stop (SIGTERM) must end it with 0.
      const faults: string[] = [];
      for (const host of hosts) {
        const ending = await host.stop();
        if (ending.byItself || ending.code !== 0) {
          faults.push(`web host ${host.url} ${ending.byItself ? 'ended by itself' : 'stopped'} with code ${ending.code}, signal ${ending.signal}`);
        }
      }
      for (const dir of dirs) removeDir(dir);
      if (faults.length) throw new Error(faults.join('\n'));
    }
  },
});

export { expect };

/** A command the page sent to the web host, in the order they were sent. */
export interface SentCommand {
  readonly name: string;
  readonly args: Record<string, unknown> | null;
}

/** Records every `ipc/<command>` request the page sends from now on. */
export function recordCommands(page: Page): SentCommand[] {
  const sent: SentCommand[] = [];
  page.on('request', (request: Request) => {
    const match = /\/ipc\/([^/?#]+)$/.exec(new URL(request.url()).pathname);
    if (!match || request.method() !== 'POST') return;
    let args: Record<string, unknown> | null = null;
    if ((request.headers()['content-type'] ?? '').startsWith('application/json')) {
      args = request.postDataJSON() as Record<string, unknown>;
    }
    sent.push({ name: decodeURIComponent(match[1]!), args });
  });
  return sent;
}

/** A verified account on the test server, with a login of its own as another device has. */
export interface ChatUser {
  readonly id: string;
  readonly token: string;
  readonly handle: string;
  readonly name: string;
  readonly email: string;
  readonly password: string;
}

/** Creates a verified account straight on the test server, as another device would. */
export async function createUser(
  server: TestServer,
  account: { handle: string; name: string; email: string; password: string },
): Promise<ChatUser> {
  const post = (path: string, body: object) =>
    fetch(`${server.url}/api/v1/auth/${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const registered = await post('register', {
    handle: account.handle,
    username: account.name,
    email: account.email,
    password: account.password,
  });
  expect(registered.status).toBe(403);
  const code = await server.codeFor(account.email);
  const verified = await post('verify-email', { email: account.email, password: account.password, code });
  expect(verified.status).toBe(200);
  const session = (await verified.json()) as { token: string; user: { id: string } };
  return { ...account, id: session.user.id, token: session.token };
}

/** Creates a verified account straight on the test server; returns its access token. */
export async function createVerifiedAccount(
  server: TestServer,
  account: { handle: string; name: string; email: string; password: string },
): Promise<string> {
  return (await createUser(server, account)).token;
}

/** Logs an account in through the login screen; ends in the main shell. */
export async function logIn(page: Page, account: { name: string; email: string; password: string }): Promise<void> {
  await page.getByLabel(tr.eposta).fill(account.email);
  await page.getByLabel(tr.parola).fill(account.password);
  await page.getByLabel(tr.parola).press('Enter');
  await expect(page.getByRole('main')).toHaveAttribute('data-kullanici', account.name);
}

/** An address and handle no other test of this run uses. */
export function newAccount(label: string): { handle: string; email: string; name: string; password: string } {
  const suffix = `${label}${test.info().workerIndex}${test.info().repeatEachIndex}${test.info().retry}`;
  return {
    handle: `e2e_${suffix}`,
    email: `${suffix}@example.test`,
    name: `E2E ${label}`,
    password: 'dogru-parola-42',
  };
}
