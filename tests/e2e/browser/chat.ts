// The chat server driven from outside the page: REST calls under another
// device's login, and the server's control surface (tests/testserver/control.h)
// for gateway drops, held reconnects, frames sent as a user and events that the
// server's records never saw.
import { expect, type ChatUser } from './fixtures';
import type { TestServer } from './servers';

type Method = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';

/** A REST call as `user`: its status and its body read as JSON (null when empty). */
export async function call(
  server: TestServer,
  user: ChatUser,
  method: Method,
  path: string,
  body?: object,
): Promise<{ status: number; body: any; text: string }> {
  const answer = await fetch(`${server.url}/api/v1${path}`, {
    method,
    headers: { authorization: `Bearer ${user.token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    ...(body ? { body: JSON.stringify(body) } : {}),
  });
  const text = await answer.text();
  return { status: answer.status, body: text ? JSON.parse(text) : null, text };
}

/** A REST call as `user` that must succeed; resolves with the JSON body, or null. */
export async function api(server: TestServer, user: ChatUser, method: Method, path: string, body?: object): Promise<any> {
  const answer = await call(server, user, method, path, body);
  expect(answer.status, `${method} ${path}: ${answer.text}`).toBeLessThan(300);
  return answer.body;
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

  /**
   * Holds the next request to `path` until `release` (or the next `times`, 0 for every one until
   * the release; a `*` segment of the path matches any one); resolves with the hold's id.
   */
  async hold(path: string, options: { method?: string; times?: number } = {}): Promise<number> {
    return (await this.call('hold', { path, ...options })).id;
  }

  /** Lets the held requests go on; resolves with how many requests the hold has acted on. */
  async release(id: number): Promise<number> {
    return (await this.call('release', { id })).hits;
  }

  /**
   * Makes the user's gateway connections silent without closing them: nothing arrives either way
   * (or, with `outgoing`, nothing the server sends arrives); resolves with how many there were.
   */
  async silence(user: ChatUser, how: 'both' | 'outgoing' = 'both'): Promise<number> {
    return (await this.call('silence', { user_id: user.id, how })).silenced;
  }

  /** The heartbeat interval that the hello of later gateway connections announces. */
  async heartbeat(intervalMs: number): Promise<void> {
    await this.call('heartbeat', { interval_ms: intervalMs });
  }

  /** Forgets the user's gateway streams: the next resume gets invalid_stream and a fresh ready. */
  async forget(user: ChatUser): Promise<number> {
    return (await this.call('forget', { user_id: user.id })).forgotten;
  }

  /** Requests held right now, the user's live gateway connections and voice room ("" for none). */
  async state(user: ChatUser): Promise<{ held: number; live: number; voice: string }> {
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
