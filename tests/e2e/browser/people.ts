// A small world on the test chat server for the keyboard and accessibility
// tests: an owner with a server (a text and a voice channel), a friend who is
// a member and has a direct-message channel with the owner, and a stranger
// whose friend request waits. Made over the server's API, as other devices would.
import type { Page } from '@playwright/test';
import { api } from './chat';
import { createUser, expect, newAccount, type ChatUser } from './fixtures';
import type { TestServer } from './servers';

export type Account = ReturnType<typeof newAccount>;

export interface World {
  readonly owner: Account;
  readonly friend: Account;
  /** The friend as the server knows them, for acting as them from outside the page. */
  readonly friendUser: ChatUser;
  readonly serverName: string;
}

/** Makes the world under accounts labelled `label`. */
export async function makeWorld(server: TestServer, label: string): Promise<World> {
  const owner = newAccount(`${label}s`);
  const friend = { ...newAccount(`${label}f`), name: 'Dost Kurbaga' };
  const stranger = { ...newAccount(`${label}y`), name: 'Yabanci Semender' };
  const [o, f, s] = await Promise.all([createUser(server, owner), createUser(server, friend), createUser(server, stranger)]);
  const serverName = 'Sazlik';
  const created = await api(server, o, 'POST', '/servers', { name: serverName });
  const sid = created.server.id as string;
  await api(server, o, 'POST', `/servers/${sid}/channels`, { name: 'sohbet-odasi', type: 'voice' });
  const invite = await api(server, o, 'POST', `/servers/${sid}/invites`);
  await api(server, f, 'POST', `/invites/${invite.code}`);
  await api(server, f, 'POST', '/users/@me/friends', { username: owner.handle });
  await api(server, o, 'POST', `/users/@me/friends/${f.id}/accept`);
  await api(server, s, 'POST', '/users/@me/friends', { username: owner.handle });
  await api(server, o, 'POST', '/users/@me/channels', { user_id: f.id });
  return { owner, friend, friendUser: f, serverName };
}

export type Theme = 'bataklik' | 'gece' | 'acik';
export type Language = 'tr' | 'en';

/** Stores the look and language the interface starts with; takes effect at the next load. */
export async function chooseLook(page: Page, theme: Theme, language: Language): Promise<void> {
  await page.evaluate(
    ([tema, dil]) => {
      localStorage.setItem('pelmaris-gorunum', JSON.stringify({ tema }));
      localStorage.setItem('pelmaris-dil', dil);
    },
    [theme, language] as const,
  );
}

/** Opens the world's server and waits for its text channel and its members. */
export async function openServer(page: Page): Promise<void> {
  await page.getByRole('navigation').locator('[data-sunucu]').first().click();
  await expect(page.locator('[data-kanal][data-tur="text"][data-secili]')).toBeVisible();
  await expect(page.locator('[data-yuva="uye-listesi"] [data-uye]')).toHaveCount(2);
}
