// Snapshot fixtures for the sound tests: a few fields that matter to the
// effects, written as the core's encoder would and decoded by the codec.
import { decodeStateMirror, type StateMirror } from '../codec';
import { build, message, str, varint, type Part } from '../testing/protobuf';

interface Flags {
  readonly mute?: boolean;
  readonly deaf?: boolean;
  readonly video?: boolean;
  readonly stream?: boolean;
}

export interface Shot {
  readonly signedIn?: boolean;
  readonly connected?: boolean;
  readonly room?: string;
  /** null = I am not among the participants. */
  readonly me?: Flags | null;
  readonly others?: readonly string[];
  readonly channel?: string;
  /** Message ids, oldest first; a trailing "*" marks my own. */
  readonly messages?: readonly string[];
  /** The last gateway event applied: live messages raise it, a history load does not. */
  readonly seq?: number;
}

// Signed in, connected, in voice room v1 with u2, channel c1 showing two messages.
const base: Required<Shot> = {
  signedIn: true,
  connected: true,
  room: 'v1',
  me: {},
  others: ['u2'],
  channel: 'c1',
  messages: ['1', '2'],
  seq: 1,
};

/** A snapshot's bytes as the core would push them, built field by field. */
export function snapshotBytes(shot: Shot = {}): Uint8Array {
  const s = { ...base, ...shot };
  const parts: Part[] = [varint(16, s.signedIn), varint(2, s.connected), str(4, s.room), str(1, s.channel), varint(9, s.seq)];
  if (s.me) {
    const f = s.me;
    const flags = [varint(3, !!f.mute), varint(4, !!f.deaf), varint(7, !!f.video), varint(8, !!f.stream)];
    parts.push(message(18, str(1, 'me'), varint(5, true), ...flags));
  }
  for (const id of s.others) parts.push(message(18, str(1, id), str(2, `name ${id}`)));
  for (const m of s.messages) {
    const mine = m.endsWith('*');
    parts.push(message(12, str(1, mine ? m.slice(0, -1) : m), varint(4, mine)));
  }
  return build(...parts);
}

/** A snapshot as the core would push it, decoded. */
export function snapshot(shot: Shot = {}): StateMirror {
  return decodeStateMirror(snapshotBytes(shot));
}
