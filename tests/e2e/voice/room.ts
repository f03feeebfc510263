// Users of a voice room for the voice suite and its benchmark: the demo test
// chat server, one web host and one browser context per user, each logged in
// through the login screen; joining the demo server's voice channel by a click.
import type { Browser, BrowserContext, Page } from '@playwright/test';
import { expect } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { freshDir, removeDir, requiredEnv, startTestServer, startWebHost, type TestServer, type WebHost } from '../browser/servers';
import { recordMedia } from './peers';

/** The demo server and its first voice channel. */
export const DEMO_SERVER = 'Pelmaris Ekibi';
export const VOICE_CHANNEL = 'Toplanti';

export interface VoiceUser {
  readonly page: Page;
  readonly context: BrowserContext;
  readonly host: WebHost;
  /** The user's name as the interface shows it (the main view's `data-kullanici`). */
  readonly name: string;
  /** Every console line of the page, reloads included. */
  readonly console: string[];
}

export interface VoiceRoom {
  readonly server: TestServer;
  readonly users: VoiceUser[];
  /**
   * Opens the `index`th demo user's page and logs in: in `options.browser` (else the room's
   * browser), with the page's media objects recorded for the tests unless `options.record` is false.
   */
  open(index: number, options?: OpenOptions): Promise<VoiceUser>;
  /** Stops every web host and the server; throws when one of them had ended by itself or failed. */
  close(): Promise<void>;
}

export interface OpenOptions {
  readonly browser?: Browser;
  /** Whether the page keeps every connection and audio element it makes for the tests (default true). */
  readonly record?: boolean;
}

export async function startVoiceRoom(browser: Browser): Promise<VoiceRoom> {
  const server = await startTestServer(requiredEnv('PELMARIS_TESTSERVER'), { demo: true });
  const users: VoiceUser[] = [];
  const dirs: string[] = [];
  return {
    server,
    users,
    async open(index, options = {}) {
      const login = server.demoLogins[index];
      if (!login) throw new Error(`the test server seeded no demo user ${index}`);
      const dir = freshDir('voice');
      dirs.push(dir);
      const host = await startWebHost(requiredEnv('PELMARIS_WEBHOST'), server.url, dir);
      const context = await (options.browser ?? browser).newContext({ viewport: { width: 1400, height: 900 } });
      const page = await context.newPage();
      const console: string[] = [];
      page.on('console', (message) => console.push(message.text()));
      if (options.record ?? true) await recordMedia(page);
      await page.goto(host.url);
      await page.getByLabel(tr.eposta).fill(login.email);
      await page.getByLabel(tr.parola).fill(login.password);
      await page.getByLabel(tr.parola).press('Enter');
      const main = page.getByRole('main');
      await expect(main).toHaveAttribute('data-kullanici', /.+/);
      const user = { page, context, host, name: (await main.getAttribute('data-kullanici'))!, console };
      users.push(user);
      return user;
    },
    async close() {
      const faults: string[] = [];
      for (const user of users) {
        await user.context.close().catch(() => undefined);
        const ending = await user.host.stop();
        if (ending.byItself || ending.code !== 0) faults.push(`web host of ${user.name} ended with code ${ending.code}, signal ${ending.signal}`);
      }
      const ending = await server.stop();
      if (ending.byItself || ending.code !== 0) faults.push(`test server ended with code ${ending.code}, signal ${ending.signal}`);
      for (const dir of dirs) removeDir(dir);
      if (faults.length) throw new Error(faults.join('\n'));
    },
  };
}

/** The voice channel's row in the channel list of the demo server. */
export async function voiceChannel(page: Page) {
  await page.getByRole('navigation').locator(`[data-sunucu][title^="${DEMO_SERVER} — "]`).click();
  return page.locator('[data-panel="kanallar"] [data-kanal][data-tur="voice"]').filter({ hasText: VOICE_CHANNEL }).first();
}

/** The stage's tiles; the own one carries `data-ben`. */
export function tiles(page: Page) {
  return page.locator('.ses-sahne .ses-kutu');
}

/** Clicks the voice channel and waits until the own tile is on the stage. */
export async function joinVoice(user: VoiceUser): Promise<void> {
  await (await voiceChannel(user.page)).click();
  await expect(tiles(user.page).and(user.page.locator('[data-ben]'))).toHaveCount(1);
}

/** A voice control button by its `data-eylem` or marker attribute. */
export function control(page: Page, marker: string) {
  return page.locator(`.ses-kontrol ${marker}`);
}
