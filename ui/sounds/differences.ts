// Which sound a snapshot causes: a small summary of each snapshot is compared
// with the previous one. Pure; the player keeps the previous summary.
import type { MessageItem, StateMirror } from '../codec';

/** Effect names, in priority order: when one snapshot yields several, the first plays. */
export const efektOncelik = [
  'baglantiKoptu',
  'yenidenBaglandi',
  'sesKatildim',
  'sesAyrildim',
  'sagirlastim',
  'sagirligiKaldirdim',
  'yayinBasladi',
  'yayinBitti',
  'kameraAcildi',
  'kameraKapandi',
  'susturdum',
  'sesiActim',
  'biriGirdi',
  'biriCikti',
  'yeniMesaj',
] as const;

export type Efekt = (typeof efektOncelik)[number];

/** My own voice flags; null when I am not among the participants. */
export interface OwnVoiceFlags {
  readonly mute: boolean;
  readonly deafen: boolean;
  readonly camera: boolean;
  readonly screenShare: boolean;
}

export interface SnapshotSummary {
  readonly signedIn: boolean;
  readonly connected: boolean;
  /** "" = not in a voice room. */
  readonly room: string;
  readonly own: OwnVoiceFlags | null;
  readonly others: ReadonlySet<string>;
  readonly channel: string;
  /** The shown channel's messages, oldest first, as the snapshot holds them. */
  readonly messages: readonly MessageItem[];
  readonly lastMessage: { readonly id: string; readonly isMine: boolean } | null;
}

export function summarize(snapshot: StateMirror): SnapshotSummary {
  const me = snapshot.voiceParticipants.find((p) => p.isMe);
  const last = snapshot.messages[snapshot.messages.length - 1];
  return {
    signedIn: snapshot.isAuthenticated,
    connected: snapshot.isConnected,
    room: snapshot.activeVoiceRoomId,
    own: me
      ? { mute: me.selfMute, deafen: me.selfDeaf, camera: me.selfVideo, screenShare: me.selfStream }
      : null,
    others: new Set(snapshot.voiceParticipants.filter((p) => !p.isMe).map((p) => p.userId)),
    channel: snapshot.activeChannelId,
    messages: snapshot.messages,
    lastMessage: last ? { id: last.id, isMine: last.isMine } : null,
  };
}

const flagEffects: ReadonlyArray<readonly [keyof OwnVoiceFlags, Efekt, Efekt]> = [
  ['mute', 'susturdum', 'sesiActim'],
  ['deafen', 'sagirlastim', 'sagirligiKaldirdim'],
  ['camera', 'kameraAcildi', 'kameraKapandi'],
  ['screenShare', 'yayinBasladi', 'yayinBitti'],
];

const someMissing = (from: ReadonlySet<string>, among: ReadonlySet<string>) => {
  for (const id of from) if (!among.has(id)) return true;
  return false;
};

// Whether all but the last of `next` are the last ones of `previous`, in
// order: the window of a channel that gained one message, the oldest ones
// perhaps dropped.
function keptAllButLast(previous: readonly MessageItem[], next: readonly MessageItem[]): boolean {
  const from = previous.length - (next.length - 1);
  if (from < 0) return false;
  for (let i = 0; i < next.length - 1; i++) if (next[i]!.id !== previous[from + i]!.id) return false;
  return true;
}

// How many of next's messages previous lacks, with no set built for the usual
// change (one message at the end); `last` is next's last.
function addedCount(previous: readonly MessageItem[], next: readonly MessageItem[], last: string): number {
  if (keptAllButLast(previous, next)) return previous.some((m) => m.id === last) ? 0 : 1;
  const before = new Set(previous.map((m) => m.id));
  if (before.has(last)) return 0;
  let added = 0;
  for (const m of next) if (!before.has(m.id)) added += 1;
  return added;
}

// A live message arrives alone: each gateway event gets its own snapshot, so
// the open channel's list gains exactly one id, at the end. A history load
// brings a batch into the channel just opened; that is old news, not a ping.
// An unchanged list keeps its array from one snapshot to the next.
function newMessageFromOthers(previous: SnapshotSummary, next: SnapshotSummary): boolean {
  const last = next.lastMessage;
  if (previous.channel !== next.channel || !last || last.isMine || previous.messages === next.messages) return false;
  return addedCount(previous.messages, next.messages, last.id) === 1;
}

/** Every effect the change from previous to next causes, in priority order. */
export function effectsOf(previous: SnapshotSummary | null, next: SnapshotSummary): Efekt[] {
  if (!previous || !previous.signedIn || !next.signedIn) return [];
  if (previous.connected && !next.connected) return ['baglantiKoptu'];
  if (!previous.connected && next.connected) return ['yenidenBaglandi'];
  if (!next.connected) return [];

  const found = new Set<Efekt>();
  if (previous.room !== next.room) {
    found.add(next.room === '' ? 'sesAyrildim' : 'sesKatildim');
  } else if (next.room !== '') {
    const before = previous.own;
    const now = next.own;
    if (before && now) {
      for (const [flag, on, off] of flagEffects) {
        if (before[flag] !== now[flag]) found.add(now[flag] ? on : off);
      }
    }
    if (someMissing(next.others, previous.others)) found.add('biriGirdi');
    if (someMissing(previous.others, next.others)) found.add('biriCikti');
  }
  if (newMessageFromOthers(previous, next)) found.add('yeniMesaj');
  return efektOncelik.filter((effect) => found.has(effect));
}

/** The one effect that plays for this change, or null. */
export function effectOf(previous: SnapshotSummary | null, next: SnapshotSummary): Efekt | null {
  return effectsOf(previous, next)[0] ?? null;
}
