// A small chat world and a seeded stream of random changes to it, made the way
// other people and the user's other devices make them: REST calls under their
// logins, and gateway frames sent as them through the test server's control
// surface. Every change goes through the server's records, so a client that
// logs in afresh sees what the events told a client that followed them.
import type { Page } from '@playwright/test';
import { deflateSync } from 'node:zlib';
import { api, call, Control } from './chat';
import { createUser, expect, newAccount, type ChatUser } from './fixtures';
import type { TestServer } from './servers';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  let crc = 0xffffffff;
  for (const byte of body) crc = CRC_TABLE[(crc ^ byte) & 0xff]! ^ (crc >>> 8);
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE((crc ^ 0xffffffff) >>> 0);
  return Buffer.concat([head, body, tail]);
}

/** A PNG of one pixel of the colour 0xRRGGBB: a new colour is a new image with a new hash. */
export function onePixelPng(rgb: number): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(1, 0);
  header.writeUInt32BE(1, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const row = Buffer.from([0, (rgb >>> 16) & 0xff, (rgb >>> 8) & 0xff, rgb & 0xff]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(row)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A seeded pseudo-random source (mulberry32): the same seed gives the same stream. */
export class Random {
  private state: number;

  constructor(seed: number) {
    this.state = seed >>> 0;
  }

  /** A number in [0, 1). */
  next(): number {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }

  below(n: number): number {
    return Math.floor(this.next() * n);
  }

  pick<T>(items: readonly T[]): T {
    expect(items.length, 'pick from an empty list').toBeGreaterThan(0);
    return items[this.below(items.length)]!;
  }

  chance(p: number): boolean {
    return this.next() < p;
  }
}

interface Channel {
  readonly id: string;
  readonly name: string;
  readonly type: 'text' | 'voice';
}

interface Member {
  readonly id: string;
}

interface Role {
  readonly id: string;
}

interface WorldServer {
  readonly id: string;
  readonly owner: ChatUser;
  invite: string;
}

/** What one random change did, for the failure report. */
export type Step = string;

export class World {
  readonly servers: WorldServer[] = [];
  /** Whether random changes rename servers. */
  renamesServers = true;
  /** "<server id> <user id>" of every member whose time-out was set or lifted. */
  readonly timeouts = new Set<string>();
  /** The people the user has blocked: they write nothing (the server counts what they write as unread, the client does not). */
  private readonly blocked = new Set<string>();
  /** The people whose own device is connected to the gateway. */
  private readonly online = new Set<string>();
  /** The user's name now (the user's other device may rename the user). */
  myName: string;
  private counter = 0;

  private constructor(
    private readonly server: TestServer,
    private readonly control: Control,
    private readonly random: Random,
    private readonly devices: Page,
    readonly me: ChatUser,
    readonly others: readonly ChatUser[],
  ) {
    this.myName = me.name;
  }

  /**
   * The user, four other people and three servers (one the user's own) with rooms and categories.
   * `devices` is a blank page whose sockets stand for the other people's own devices.
   */
  static async create(server: TestServer, control: Control, random: Random, devices: Page): Promise<World> {
    const me = await createUser(server, newAccount('akis'));
    const others: ChatUser[] = [];
    for (const name of ['Ayse', 'Bora', 'Cem', 'Derya']) {
      others.push(await createUser(server, { ...newAccount(`akis${name.toLowerCase()}`), name }));
    }
    const world = new World(server, control, random, devices, me, others);
    for (const owner of [me, others[0]!, others[1]!]) {
      const id = await world.newServer(owner);
      for (const user of [me, ...others]) if (user !== owner && (user === me || random.chance(0.7))) await world.join(id, user);
    }
    await world.call(others[0]!, 'POST', '/users/@me/friends', { username: me.handle });
    await world.call(me, 'POST', `/users/@me/friends/${others[0]!.id}/accept`);
    await world.call(others[0]!, 'POST', '/users/@me/channels', { user_id: me.id });
    return world;
  }

  private unique(prefix: string): string {
    this.counter += 1;
    return `${prefix} ${this.counter}`;
  }

  /** A REST call that may be refused (the world's guesses can be stale); anything worse fails the test. */
  private async call(user: ChatUser, method: 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE', path: string, body?: object): Promise<any> {
    const answer = await call(this.server, user, method, path, body);
    expect(answer.status, `${method} ${path}: ${answer.text}`).toBeLessThan(500);
    return answer.status < 300 ? (answer.body ?? {}) : null;
  }

  /** An image upload as `user`, refused or not like `call`. */
  private async upload(user: ChatUser, path: string, bytes: Buffer): Promise<void> {
    const answer = await fetch(`${this.server.url}/api/v1${path}`, {
      method: 'PUT',
      headers: { authorization: `Bearer ${user.token}`, 'content-type': 'application/octet-stream' },
      body: bytes,
    });
    expect(answer.status, `PUT ${path}: ${await answer.text()}`).toBeLessThan(500);
  }

  private shuffled<T>(items: readonly T[]): T[] {
    const out = [...items];
    for (let i = out.length - 1; i > 0; i -= 1) {
      const j = this.random.below(i + 1);
      [out[i], out[j]] = [out[j]!, out[i]!];
    }
    return out;
  }

  private async newServer(owner: ChatUser): Promise<string> {
    const created = await api(this.server, owner, 'POST', '/servers', { name: this.unique('Sunucu') });
    const id: string = created.server.id;
    const invite = await api(this.server, owner, 'POST', `/servers/${id}/invites`);
    this.servers.push({ id, owner, invite: invite.code });
    await this.call(owner, 'POST', `/servers/${id}/channels`, { name: this.unique('oda'), type: 'voice' });
    await this.call(owner, 'POST', `/servers/${id}/categories`, { name: this.unique('bolum') });
    return id;
  }

  private async join(serverId: string, user: ChatUser): Promise<void> {
    const server = this.servers.find((s) => s.id === serverId)!;
    await this.call(user, 'POST', `/invites/${server.invite}`);
  }

  private userById(id: string): ChatUser | undefined {
    return [this.me, ...this.others].find((u) => u.id === id);
  }

  private async channels(s: WorldServer): Promise<Channel[]> {
    return (await this.call(s.owner, 'GET', `/servers/${s.id}/channels`)) ?? [];
  }

  private async members(s: WorldServer): Promise<Member[]> {
    return (await this.call(s.owner, 'GET', `/servers/${s.id}/members`)) ?? [];
  }

  private async roles(s: WorldServer): Promise<Role[]> {
    return (await this.call(s.owner, 'GET', `/servers/${s.id}/roles`)) ?? [];
  }

  private async categories(s: WorldServer): Promise<{ id: string }[]> {
    return ((await this.call(s.owner, 'GET', `/servers/${s.id}/layout`)) ?? { categories: [] }).categories;
  }

  /** A member of the server other than the user (or any member), with the people behind them. */
  private async someMember(s: WorldServer, withMe: boolean): Promise<ChatUser | undefined> {
    const ids = (await this.members(s)).map((m) => m.id).filter((id) => withMe || id !== this.me.id);
    const users = ids.map((id) => this.userById(id)).filter((u): u is ChatUser => u !== undefined);
    return users.length ? this.random.pick(users) : undefined;
  }

  /** A member of the server who may write: not the user, not someone the user blocked. */
  private async someWriter(s: WorldServer): Promise<ChatUser | undefined> {
    const writers = (await this.members(s))
      .map((m) => this.userById(m.id))
      .filter((u): u is ChatUser => u !== undefined && u !== this.me && !this.blocked.has(u.id));
    return writers.length ? this.random.pick(writers) : undefined;
  }

  private async textChannel(s: WorldServer): Promise<Channel | undefined> {
    const texts = (await this.channels(s)).filter((c) => c.type === 'text');
    return texts.length ? this.random.pick(texts) : undefined;
  }

  /** One message from a member of a random server, or in a direct message with the user. */
  async message(): Promise<Step> {
    if (this.random.chance(0.15)) {
      const dms: { id: string; recipients: { id: string }[] }[] = (await this.call(this.me, 'GET', '/users/@me/channels')) ?? [];
      if (dms.length) {
        const dm = this.random.pick(dms);
        // Only others write: what the user writes elsewhere reads the channel there, which the
        // server's read marks do not follow.
        const author = this.userById(dm.recipients[0]!.id);
        if (author && !this.blocked.has(author.id)) {
          await this.control.send(author, 'message_create_send', { channel_id: dm.id, content: this.unique('dm mesaji') });
          return `dm message in ${dm.id}`;
        }
      }
    }
    const s = this.random.pick(this.servers);
    const [author, channel] = [await this.someWriter(s), await this.textChannel(s)];
    if (!author || !channel) return 'no message';
    await this.control.send(author, 'message_create_send', { channel_id: channel.id, content: this.unique('mesaj') });
    return `message in ${channel.id}`;
  }

  /** Many messages at once into one server's channels. */
  async burst(count: number): Promise<Step> {
    const s = this.random.pick(this.servers);
    const authors = (await this.members(s))
      .map((m) => this.userById(m.id))
      .filter((u): u is ChatUser => u !== undefined && u !== this.me && !this.blocked.has(u.id));
    const texts = (await this.channels(s)).filter((c) => c.type === 'text');
    if (!authors.length || !texts.length) return 'no burst';
    for (let sent = 0; sent < count; sent += 25) {
      await Promise.all(
        Array.from({ length: Math.min(25, count - sent) }, () =>
          this.control.send(this.random.pick(authors), 'message_create_send', {
            channel_id: this.random.pick(texts).id,
            content: this.unique('yigin'),
          }),
        ),
      );
    }
    return `burst of ${count} in ${s.id}`;
  }

  /** A random server, one of its text channels and that channel's newest messages as `user` reads them. */
  private async newestMessages(user: (s: WorldServer) => ChatUser, limit: number) {
    const s = this.random.pick(this.servers);
    const channel = await this.textChannel(s);
    if (!channel) return null;
    const messages: { id: string }[] = (await this.call(user(s), 'GET', `/channels/${channel.id}/messages?limit=${limit}`)) ?? [];
    return messages.length ? { s, channel, messages } : null;
  }

  async deleteMessage(): Promise<Step> {
    const found = await this.newestMessages((s) => s.owner, 20);
    if (!found) return 'no delete';
    const { s, channel, messages } = found;
    const message = this.random.pick(messages);
    await this.call(s.owner, 'DELETE', `/channels/${channel.id}/messages/${message.id}`);
    return `delete message ${message.id}`;
  }

  /** The owner of a random server deletes one of its channels. */
  async deleteChannel(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const channels = await this.channels(s);
    if (channels.length < 2) return 'no channel deletion';
    return this.renameOrDelete(s, 'channels', this.random.pick(channels).id, false);
  }

  /** Someone joins by invite, or is kicked (the user too, now and then). */
  async member(): Promise<Step> {
    const s = this.random.pick(this.servers);
    if (this.random.chance(0.5)) {
      const user = this.random.pick(this.others);
      await this.join(s.id, user);
      return `${user.name} joins ${s.id}`;
    }
    const members = (await this.members(s)).filter((m) => m.id !== s.owner.id && (m.id !== this.me.id || this.random.chance(0.3)));
    if (!members.length) return 'no kick';
    const member = this.random.pick(members);
    await this.call(s.owner, 'DELETE', `/servers/${s.id}/members/${member.id}`);
    return `kick ${member.id} from ${s.id}`;
  }

  /** Renames or deletes one of a server's roles, channels or categories. */
  private async renameOrDelete(s: WorldServer, part: 'roles' | 'channels' | 'categories', id: string, rename: boolean): Promise<Step> {
    const path = `/servers/${s.id}/${part}/${id}`;
    if (rename) await this.call(s.owner, 'PATCH', path, { name: this.unique(part) });
    else await this.call(s.owner, 'DELETE', path);
    return `${rename ? 'rename' : 'delete'} ${part} ${id}`;
  }

  async role(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const roles = await this.roles(s);
    const what = roles.length ? this.random.below(4) : 0;
    if (what === 0) {
      await this.call(s.owner, 'POST', `/servers/${s.id}/roles`, { name: this.unique('rol'), color: this.random.below(0xffffff) });
      return `new role in ${s.id}`;
    }
    const role = this.random.pick(roles);
    if (what <= 2) return this.renameOrDelete(s, 'roles', role.id, what === 1);
    const member = await this.someMember(s, true);
    if (!member) return 'no role change';
    const method = this.random.chance(0.7) ? 'PUT' : 'DELETE';
    await this.call(s.owner, method, `/servers/${s.id}/members/${member.id}/roles/${role.id}`);
    return `${method} role ${role.id} for ${member.id}`;
  }

  async channel(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const channels = await this.channels(s);
    const what = this.random.below(3);
    if (what === 0 || channels.length < 3) {
      const categories = await this.categories(s);
      const category = categories.length && this.random.chance(0.5) ? this.random.pick(categories).id : undefined;
      const type = this.random.chance(0.7) ? 'text' : 'voice';
      await this.call(s.owner, 'POST', `/servers/${s.id}/channels`, { name: this.unique('kanal'), type, category_id: category });
      return `new ${type} channel in ${s.id}`;
    }
    return this.renameOrDelete(s, 'channels', this.random.pick(channels).id, what === 1);
  }

  async category(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const categories = await this.categories(s);
    const what = categories.length ? this.random.below(4) : 0;
    if (what === 0) {
      await this.call(s.owner, 'POST', `/servers/${s.id}/categories`, { name: this.unique('bolum') });
      return `new category in ${s.id}`;
    }
    if (what <= 2) return this.renameOrDelete(s, 'categories', this.random.pick(categories).id, what === 1);
    // A new layout: the categories shuffled, each channel in a random category or none.
    const shuffled = [...categories].sort(() => this.random.next() - 0.5).map((c) => c.id);
    const channels = (await this.channels(s)).map((c) => ({
      id: c.id,
      category_id: this.random.chance(0.5) ? this.random.pick(shuffled) : null,
    }));
    await this.call(s.owner, 'PUT', `/servers/${s.id}/layout`, { category_ids: shuffled, channels });
    return `layout of ${s.id}`;
  }

  /** A server renamed, a new one made by someone else, or one of theirs deleted. */
  async serverChange(): Promise<Step> {
    const what = this.random.below(this.servers.length > 2 ? 4 : 2);
    const s = this.random.pick(this.servers);
    if (what <= 1) return this.renamesServers ? this.renameServer(s) : 'no server rename';
    if (what === 2) {
      const owner = this.random.pick(this.others);
      const id = await this.newServer(owner);
      return `new server ${id} of ${owner.name}`;
    }
    const theirs = this.servers.filter((x) => x.owner !== this.me);
    if (theirs.length < 2) return 'no server deletion';
    const gone = this.random.pick(theirs);
    const name = (await this.call(gone.owner, 'PATCH', `/servers/${gone.id}`, { name: this.unique('Silinecek') }))?.name;
    await this.call(gone.owner, 'DELETE', `/servers/${gone.id}`, { confirm_name: name });
    this.servers.splice(this.servers.indexOf(gone), 1);
    return `delete server ${gone.id}`;
  }

  /** Renames a server the user is in (or the given one). */
  async renameServer(s?: WorldServer): Promise<Step> {
    const target = s ?? this.random.pick(this.servers);
    await this.call(target.owner, 'PATCH', `/servers/${target.id}`, { name: this.unique('Sunucu') });
    return `rename server ${target.id}`;
  }

  /** Friend requests both ways, accepts and removals. */
  async friend(): Promise<Step> {
    const other = this.random.pick(this.others);
    const what = this.random.below(4);
    if (what === 0) {
      await this.call(other, 'POST', '/users/@me/friends', { username: this.me.handle });
      return `${other.name} asks the user`;
    }
    if (what === 1) {
      await this.call(this.me, 'POST', '/users/@me/friends', { username: other.handle });
      return `the user asks ${other.name}`;
    }
    if (what === 2) {
      await this.call(this.random.chance(0.5) ? this.me : other, 'POST', `/users/@me/friends/${this.random.chance(0.5) ? other.id : this.me.id}/accept`);
      return `accept with ${other.name}`;
    }
    await this.call(this.me, 'DELETE', `/users/@me/friends/${other.id}`);
    return `remove ${other.name}`;
  }

  async directMessage(): Promise<Step> {
    const other = this.random.pick(this.others);
    await this.call(other, 'POST', '/users/@me/channels', { user_id: this.me.id });
    return `dm of ${other.name}`;
  }

  /** The user's other device reads a channel up to its newest message. */
  async read(): Promise<Step> {
    const found = await this.newestMessages(() => this.me, 1);
    if (!found) return 'no read';
    const { channel, messages } = found;
    await this.call(this.me, 'PUT', `/channels/${channel.id}/ack`, { message_id: messages[0]!.id });
    return `read ${channel.id}`;
  }

  /** The user's other device mutes or unmutes a server or a channel. */
  async mute(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const target = this.random.chance(0.5) ? s.id : (await this.textChannel(s))?.id;
    if (!target) return 'no mute';
    const method = this.random.chance(0.6) ? 'PUT' : 'DELETE';
    await this.call(this.me, method, `/users/@me/mutes/${target}`);
    return `${method} mute ${target}`;
  }

  /** Someone joins, moves between or leaves voice rooms. */
  async voice(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const user = await this.someMember(s, false);
    const rooms = (await this.channels(s)).filter((c) => c.type === 'voice');
    if (!user || !rooms.length) return 'no voice';
    const room = this.random.pick(rooms);
    const left = this.random.chance(0.3);
    await this.control.send(user, 'voice_state_update', { channel_id: room.id, left, self_mute: this.random.chance(0.3) });
    return `${user.name} ${left ? 'leaves' : 'joins'} ${room.id}`;
  }

  /** Someone (the user too, on another device) takes a new name or picture, or drops the picture. */
  async profile(): Promise<Step> {
    const user = this.random.chance(0.15) ? this.me : this.random.pick(this.others);
    const what = this.random.below(3);
    if (what === 0) {
      const name = this.unique('Ad');
      if ((await this.call(user, 'PATCH', '/users/@me/profile', { display_name: name })) && user === this.me) this.myName = name;
      return `${user.id} is renamed`;
    }
    if (what === 1) {
      await this.upload(user, '/users/@me/avatar', onePixelPng(this.random.below(0x1000000)));
      return `${user.id} has a new avatar`;
    }
    await this.call(user, 'DELETE', '/users/@me/avatar');
    return `${user.id} drops the avatar`;
  }

  /** Someone's own device connects to the gateway or goes away. */
  async presence(): Promise<Step> {
    const user = this.random.pick(this.others);
    const going = this.online.has(user.id);
    if (going) {
      await this.devices.evaluate((id) => {
        const sockets = (window as unknown as { sockets: Record<string, WebSocket> }).sockets;
        sockets[id]!.close();
        delete sockets[id];
      }, user.id);
      this.online.delete(user.id);
    } else {
      const url = `${this.server.url.replace(/^http/, 'ws')}/api/v1/gateway?token=${user.token}`;
      await this.devices.evaluate(
        ([id, address]) =>
          new Promise<void>((resolve, reject) => {
            const page = window as unknown as { sockets?: Record<string, WebSocket> };
            const socket = new WebSocket(address);
            socket.onopen = () => resolve();
            socket.onerror = () => reject(new Error(`the gateway did not take ${id}`));
            (page.sockets ??= {})[id] = socket;
          }),
        [user.id, url] as const,
      );
      this.online.add(user.id);
    }
    await expect.poll(async () => (await this.control.state(user)).live, { timeout: 10_000 }).toBe(going ? 0 : 1);
    return `${user.name} goes ${going ? 'offline' : 'online'}`;
  }

  /** The owner times a member out (the user too, now and then) or lifts a time-out. */
  async timeout(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const members = (await this.members(s)).filter((m) => m.id !== s.owner.id);
    if (!members.length) return 'no time-out';
    const member = this.random.pick(members);
    this.timeouts.add(`${s.id} ${member.id}`);
    const path = `/servers/${s.id}/members/${member.id}/timeout`;
    if (this.random.chance(0.6)) {
      // Hours, so that no time-out runs out while the pages are compared.
      await this.call(s.owner, 'PUT', path, { seconds: 3600 * (1 + this.random.below(48)), reason: this.unique('sebep') });
      return `time-out of ${member.id} in ${s.id}`;
    }
    await this.call(s.owner, 'DELETE', path);
    return `time-out of ${member.id} in ${s.id} lifted`;
  }

  /** The owner puts a server's channels in a new order. */
  async channelOrder(): Promise<Step> {
    const s = this.random.pick(this.servers);
    const ids = this.shuffled((await this.channels(s)).map((c) => c.id));
    await this.call(s.owner, 'PUT', `/servers/${s.id}/channel-order`, { channel_ids: ids });
    return `channel order of ${s.id}`;
  }

  /** The user's other device blocks or unblocks someone. */
  async block(): Promise<Step> {
    // Mostly one blocked person at a time, so that there are people left to write.
    const blocking = this.blocked.size === 0 || this.random.chance(0.3);
    const candidates = this.others.filter((u) => this.blocked.has(u.id) !== blocking);
    if (!candidates.length) return 'no block';
    const other = this.random.pick(candidates);
    if (!(await this.call(this.me, blocking ? 'PUT' : 'DELETE', `/users/@me/blocks/${other.id}`))) return 'no block';
    if (blocking) this.blocked.add(other.id);
    else this.blocked.delete(other.id);
    return `${blocking ? 'block' : 'unblock'} ${other.name}`;
  }

  /** An owner gives a server a new icon or takes it away. */
  async serverIcon(): Promise<Step> {
    const s = this.random.pick(this.servers);
    if (this.random.chance(0.7)) {
      await this.upload(s.owner, `/servers/${s.id}/icon`, onePixelPng(this.random.below(0x1000000)));
      return `new icon of ${s.id}`;
    }
    await this.call(s.owner, 'DELETE', `/servers/${s.id}/icon`);
    return `icon of ${s.id} taken away`;
  }

  /** One random change of any kind, weighted towards messages as a day goes. */
  async anyChange(): Promise<Step> {
    const kinds: [number, () => Promise<Step>][] = [
      [30, () => this.message()],
      [3, () => this.deleteMessage()],
      [6, () => this.member()],
      [6, () => this.role()],
      [6, () => this.channel()],
      [5, () => this.category()],
      [3, () => this.serverChange()],
      [5, () => this.friend()],
      [2, () => this.directMessage()],
      [5, () => this.read()],
      [4, () => this.mute()],
      [8, () => this.voice()],
      [3, () => this.profile()],
      [3, () => this.presence()],
      [3, () => this.timeout()],
      [3, () => this.channelOrder()],
      [2, () => this.block()],
      [2, () => this.serverIcon()],
    ];
    let roll = this.random.below(kinds.reduce((sum, [weight]) => sum + weight, 0));
    for (const [weight, change] of kinds) {
      if (roll < weight) return change();
      roll -= weight;
    }
    throw new Error('unreachable');
  }

  /** A server someone else owns that the user is in, if there is one. */
  async serverTheUserCanLeave(): Promise<WorldServer | undefined> {
    for (const s of this.servers) {
      if (s.owner !== this.me && (await this.members(s)).some((m) => m.id === this.me.id)) return s;
    }
    return undefined;
  }

  /** The user is put out of the server (or of one someone else owns, if the user is in one). */
  async kickTheUser(from?: WorldServer): Promise<Step> {
    const s = from ?? (await this.serverTheUserCanLeave());
    if (!s) return 'no kick of the user';
    await this.call(s.owner, 'DELETE', `/servers/${s.id}/members/${this.me.id}`);
    return `kick the user from ${s.id}`;
  }

  /** Renames a server and one of its text channels at once, while the page may be reading its lists. */
  private async renameWithAChannel(s: WorldServer): Promise<Step> {
    const channel = await this.textChannel(s);
    if (channel) await this.call(s.owner, 'PATCH', `/servers/${s.id}/channels/${channel.id}`, { name: this.unique('kanal') });
    await this.renameServer(s);
    return `rename ${s.id} and ${channel?.id ?? 'no channel'}`;
  }

  /** Renames every server the user is in, with one of its channels. */
  async renameServersOfTheUser(): Promise<Step> {
    const steps: Step[] = [];
    for (const s of this.servers) {
      if ((await this.members(s)).some((m) => m.id === this.me.id)) steps.push(await this.renameWithAChannel(s));
    }
    return steps.join(', ') || 'no server of the user';
  }

  /** The id of the server an invite of `inviteForTheUser` leads to. */
  serverOfInvite(invite: string): string {
    const s = this.servers.find((x) => x.invite === invite);
    expect(s, `no server of the invite ${invite}`).toBeTruthy();
    return s!.id;
  }

  /** The server of an invite is renamed with one of its channels while a join by it reads its lists. */
  async renameDuringJoin(invite: string): Promise<Step> {
    return this.renameWithAChannel(this.servers.find((x) => x.invite === invite)!);
  }

  /** An invite code of a server the user is not in now, made by its owner; null when there is none. */
  async inviteForTheUser(): Promise<string | null> {
    for (const s of this.servers) {
      const members = await this.members(s);
      if (!members.some((m) => m.id === this.me.id)) return s.invite;
    }
    return null;
  }
}
