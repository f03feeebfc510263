// The chat server driven from outside the page: REST calls under another
// device's login, and the server's control surface (tests/testserver/control.h)
// for gateway drops, held reconnects, frames sent as a user and events that the
// server's records never saw.
import type { Page } from '@playwright/test';
import { tr } from '../../../ui/texts/tr';
import { expect, type ChatUser } from './fixtures';
import type { TestServer } from './servers';

/** A REST call as `user`; fails the test on any answer but 2xx. Resolves with the JSON body, or null. */
export async function api(
  server: TestServer,
  user: ChatUser,
  method: 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE',
  path: string,
  body?: object,
): Promise<any> {
  const answer = await fetch(`${server.url}/api/v1${path}`, {
    method,
    headers: { authorization: `Bearer ${user.token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    ...(body ? { body: JSON.stringify(body) } : {}),
  });
  const text = await answer.text();
  expect(answer.ok, `${method} ${path}: ${answer.status} ${text}`).toBe(true);
  return text ? JSON.parse(text) : null;
}

/** The test server's control surface. */
export class Control {
  constructor(private readonly server: TestServer) {}

  private async call(action: string, body?: object): Promise<any> {
    const answer = await fetch(`${this.server.control}/${action}`, {
      method: body ? 'POST' : 'GET',
      ...(body ? { headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) } : {}),
    });
    const text = await answer.text();
    expect(answer.ok, `control ${action}: ${answer.status} ${text}`).toBe(true);
    return JSON.parse(text);
  }

  /** Ends the user's gateway connections; resolves with how many there were. */
  async drop(user: ChatUser): Promise<number> {
    return (await this.call('drop', { user_id: user.id, style: 'reset' })).dropped;
  }

  /** Holds the next request to `path` until `release`; resolves with the hold's id. */
  async hold(path: string): Promise<number> {
    return (await this.call('hold', { path })).id;
  }

  async release(id: number): Promise<void> {
    await this.call('release', { id });
  }

  /** Requests held right now, and the user's live gateway connections. */
  async state(user: ChatUser): Promise<{ held: number; live: number }> {
    return this.call(`state?user_id=${encodeURIComponent(user.id)}`);
  }

  /** A gateway frame as if the user's own connection had sent it. */
  async send(user: ChatUser, op: string, d: object): Promise<void> {
    await this.call('send', { user_id: user.id, op, d });
  }

  /** An event to a server's subscribers that changes nothing on the server. */
  async emitToServer(serverId: string, op: string, d: object): Promise<number> {
    return (await this.call('emit', { server_id: serverId, op, d })).reached;
  }
}

/** Logs the page in through the login screen and waits for the main shell. */
export async function logIn(page: Page, user: ChatUser): Promise<void> {
  await page.getByLabel(tr.eposta).fill(user.email);
  await page.getByLabel(tr.parola).fill(user.password);
  await page.getByLabel(tr.parola).press('Enter');
  await expect(page.getByRole('main')).toHaveAttribute('data-kullanici', user.name);
}
