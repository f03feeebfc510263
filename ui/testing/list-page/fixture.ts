// The long lists of the list page, as snapshots the main shell draws: one list
// at a time holds a few hundred rows of two heights, and the browser test
// changes them row by row the way a large community changes them.
import type { ChannelItem, FriendItem, MemberItem, MessageItem, StateMirror } from '../../codec';
import { snapshot } from '../../shell/main/test-snapshot';

/** The lists the page can fill: messages, members, channels, friends, direct messages. */
export type ListKind = 'mesajlar' | 'uyeler' | 'kanallar' | 'arkadaslar' | 'dm';

/**
 * One row of the list under test. `group`: the member's role group, the
 * channel's category, the author of a run of messages (a message that
 * starts a run shows its author's line). `tall`: the row's taller form (a
 * message of several lines, a member with a role line, a voice channel with
 * people in it, a friend whose handle takes two lines).
 */
export interface Row {
  readonly id: string;
  readonly group: number;
  readonly tall: boolean;
}

/** A change to the rows, named by row ids. */
export type Change =
  | { readonly type: 'insert'; readonly before: string | null; readonly count: number }
  | { readonly type: 'remove'; readonly ids: readonly string[] }
  /**
   * Rows taken to where `before` stands, into its group (members into a role
   * group above, channels into a category above, friends and direct messages
   * moved up). Messages regroup instead: the first message of the run of each
   * of `ids` is deleted, and the next one heads the run with its author line.
   */
  | { readonly type: 'regroup'; readonly ids: readonly string[]; readonly before: string }
  | { readonly type: 'resize'; readonly id: string };

const GROUPS = 10;

let created = 0;

/** `count` rows, their groups in order (runs of three messages), every third one tall. */
export function initialRows(kind: ListKind, count: number): Row[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${kind}-${i}`,
    group: kind === 'mesajlar' ? Math.floor(i / 3) : Math.floor((i * GROUPS) / count),
    tall: i % 3 === 1,
  }));
}

/** The rows after a change. */
export function applyChange(kind: ListKind, rows: readonly Row[], change: Change): Row[] {
  const at = (id: string | null) => (id === null ? rows.length : rows.findIndex((row) => row.id === id));
  switch (change.type) {
    case 'insert': {
      const place = at(change.before);
      const near = rows[Math.min(place, rows.length - 1)];
      // New messages come from one new author; other rows join the group where they land.
      const author = -(created += 1);
      const added = Array.from({ length: change.count }, (_, i) => ({
        id: `${kind}-yeni-${(created += 1)}`,
        group: kind === 'mesajlar' ? author : (near?.group ?? 0),
        tall: i % 2 === 0,
      }));
      return [...rows.slice(0, place), ...added, ...rows.slice(place)];
    }
    case 'remove':
      return rows.filter((row) => !change.ids.includes(row.id));
    case 'resize':
      return rows.map((row) => (row.id === change.id ? { ...row, tall: !row.tall } : row));
    case 'regroup': {
      if (kind === 'mesajlar') {
        // The first message of each named message's run is deleted; the next one heads the run.
        const heads = new Set(
          change.ids.map((id) => {
            let i = at(id);
            while (i > 0 && rows[i - 1]!.group === rows[i]!.group) i -= 1;
            return rows[i]!.id;
          }),
        );
        return rows.filter((row) => !heads.has(row.id));
      }
      const target = rows[at(change.before)]!;
      const moved = rows.filter((row) => change.ids.includes(row.id)).map((row) => ({ ...row, group: target.group }));
      const rest = rows.filter((row) => !change.ids.includes(row.id));
      const place = rest.findIndex((row) => row.id === change.before);
      return [...rest.slice(0, place), ...moved, ...rest.slice(place)];
    }
  }
}

// Records are kept while their row stays the same, as the interface's reader keeps them.
const kept = new Map<string, unknown>();
function record<T>(row: Row, extra: string, make: () => T): T {
  const key = `${row.id}|${row.group}|${row.tall}|${extra}`;
  let value = kept.get(key) as T | undefined;
  if (value === undefined) {
    value = make();
    kept.set(key, value);
  }
  return value;
}

const LONG_TEXT =
  'Bu mesaj bilerek uzun yazildi: gol kenarinda sabah sisi vardi, kurbagalar susmustu ve herkes ' +
  'ayni anda ayni seyi soylemeye calisiyordu, o yuzden satir bir kac kez kirilir.';

function messages(rows: readonly Row[]): MessageItem[] {
  return rows.map((row, i) => {
    // A message starts a run when its author differs from the one before.
    const grouped = i > 0 && rows[i - 1]!.group === row.group;
    return record(row, String(grouped), () => ({
      id: row.id,
      authorLabel: `Yazar ${Math.abs(row.group) % 7}`,
      content: row.tall ? LONG_TEXT : `Satir ${row.id}`,
      isMine: false,
      initial: 'Y',
      grouped,
      avatar: '',
      authorId: `yazar-${Math.abs(row.group) % 7}`,
      canDelete: false,
      deleteNeedsReason: false,
      canReport: false,
      authorColor: '',
      canKickAuthor: false,
      canBanAuthor: false,
      authorBlocked: false,
    }));
  });
}

function members(rows: readonly Row[]): MemberItem[] {
  return rows.map((row) =>
    record(row, '', () => ({
      id: row.id,
      username: `uye ${row.id}`,
      roleLabel: row.tall ? `Rol ${row.group}` : '',
      isGuest: false,
      initial: 'U',
      isMe: false,
      avatar: '',
      color: '',
      group: `Grup ${row.group}`,
      canKick: false,
      canBan: false,
      blocked: false,
    })),
  );
}

function channels(rows: readonly Row[], dm: boolean): ChannelItem[] {
  return rows.map((row) =>
    record(row, String(dm), () => ({
      id: row.id,
      name: `${dm ? 'kisi' : 'kanal'} ${row.id}`,
      isActive: false,
      messageCount: 0,
      kind: dm ? 'dm' : row.tall ? 'voice' : 'text',
      voiceMembers:
        !dm && row.tall
          ? [1, 2].map((n) => ({
              userId: `${row.id}-ses-${n}`,
              username: `sesli ${n}`,
              selfMute: false,
              selfDeaf: false,
              isMe: false,
              avatar: '',
              selfVideo: false,
              selfStream: false,
            }))
          : [],
      avatar: '',
      online: false,
      categoryId: dm ? '' : `k${row.group}`,
      unread: false,
      unreadCount: 0,
      muted: false,
    })),
  );
}

function friends(rows: readonly Row[]): FriendItem[] {
  return rows.map((row) =>
    record(row, '', () => ({
      userId: row.id,
      displayName: `Arkadas ${row.id}`,
      handle: row.tall ? `${row.id}_${'uzun_bir_kullanici_adi_'.repeat(6)}` : row.id,
      avatar: '',
      initial: 'A',
      online: true,
      relation: 'friend' as const,
    })),
  );
}

const ACTIVE_CHANNEL = 'acik-kanal';

/** The snapshot that shows `rows` in the list of `kind`, the other lists short. */
export function snapshotFor(kind: ListKind, rows: readonly Row[]): StateMirror {
  const home = kind === 'arkadaslar' || kind === 'dm';
  const base = snapshot({
    username: 'okur',
    homeActive: home,
    friendsOpen: kind === 'arkadaslar',
    servers: [{ id: 's1', name: 'Golet', initial: 'G', isActive: !home, channelCount: 1 }],
  });
  const own: ChannelItem = {
    ...channels([{ id: ACTIVE_CHANNEL, group: 0, tall: false }], false)[0]!,
    isActive: true,
    categoryId: '',
  };
  const shortOf = (k: ListKind) => initialRows(k, 3);
  return {
    ...base,
    activeChannelId: home ? '' : ACTIVE_CHANNEL,
    isConnected: true,
    channels: kind === 'kanallar' ? [own, ...channels(rows, false)] : home ? channels(kind === 'dm' ? rows : shortOf('dm'), true) : [own],
    categories:
      kind === 'kanallar' ? Array.from({ length: GROUPS }, (_, i) => ({ id: `k${i}`, name: `Kategori ${i}` })) : [],
    messages: home ? [] : messages(kind === 'mesajlar' ? rows : shortOf('mesajlar')),
    activeChannelTotal: kind === 'mesajlar' ? rows.length : 3,
    members: home ? [] : members(kind === 'uyeler' ? rows : shortOf('uyeler')),
    roles: Array.from({ length: GROUPS }, (_, i) => ({ id: `r${i}`, name: `Rol ${i}`, color: '' })),
    userCount: rows.length,
    friends: friends(kind === 'arkadaslar' ? rows : shortOf('arkadaslar')),
  };
}
