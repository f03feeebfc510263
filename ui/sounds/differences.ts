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
  /** The number of the last gateway event the core applied. */
  readonly lastSeq: number;
}

export function summarize(snapshot: StateMirror): SnapshotSummary {
  const me = snapshot.voiceParticipants.find((p) => p.isMe);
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
    lastSeq: snapshot.lastSeq,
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

// Where `previous`'s newest message that `next` still holds sits in `next`,
// or -1. Usually it is previous's last, near next's end; when that one was
// deleted or the window slid past it, an older one of previous's marks the place.
function newestKeptIndex(previous: readonly MessageItem[], next: readonly MessageItem[]): number {
  const last = previous[previous.length - 1];
  if (!last) return -1;
  for (let i = next.length - 1; i >= 0; i--) if (next[i]!.id === last.id) return i;
  const at = new Map(next.map((m, i) => [m.id, i]));
  for (let j = previous.length - 2; j >= 0; j--) {
    const i = at.get(previous[j]!.id);
    if (i !== undefined) return i;
  }
  return -1;
}

// Snapshots are dropped while the page is busy, so one snapshot may bring
// several live messages. What tells them from a loaded history is the gateway:
// each event it delivers raises lastSeq, while a history load (a request of the
// core's own) leaves it alone and merges older messages in before the ones
// shown. So a live message from someone else is one past the newest message
// the previous snapshot showed, among the last as many as events came, absent
// before, and not mine. An unchanged list keeps its array from one snapshot to
// the next.
function newMessageFromOthers(previous: SnapshotSummary, next: SnapshotSummary): boolean {
  if (previous.channel !== next.channel || previous.messages === next.messages) return false;
  const events = next.lastSeq - previous.lastSeq;
  if (!(events > 0)) return false;
  const shown = next.messages;
  const first = Math.max(newestKeptIndex(previous.messages, shown) + 1, shown.length - events);
  let before: Set<string> | null = null;
  for (let i = first; i < shown.length; i++) {
    const message = shown[i]!;
    if (message.isMine) continue;
    before ??= new Set(previous.messages.map((m) => m.id));
    if (!before.has(message.id)) return true;
  }
  return false;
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

/**
 * The effects that open a call: mine joining and others joining me. They play
 * again in every room, just as the call starts.
 */
export const joinEffects: ReadonlySet<Efekt> = new Set<Efekt>(['sesKatildim', 'biriGirdi']);

/** What other people did: several such events may come in one snapshot. */
const othersEffects: ReadonlySet<Efekt> = new Set<Efekt>(['biriGirdi', 'biriCikti', 'yeniMesaj']);

/**
 * The effects that play for this change, in order: the first of the priority
 * order and, when that is one of other people's, each other one of theirs too,
 * as a dropped snapshot between would have played it.
 */
export function effectsToPlay(previous: SnapshotSummary | null, next: SnapshotSummary): Efekt[] {
  const found = effectsOf(previous, next);
  const first = found[0];
  if (first === undefined) return [];
  return othersEffects.has(first) ? found : [first];
}
