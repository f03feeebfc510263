// Snapshots for the shell's tests, written as protobuf bytes with the test
// writer and read back by the interface's own reader, as the store does.
import {
  decodeStateMirror,
  type CategoryItem,
  type ChannelItem,
  type ServerItem,
  type StateMirror,
  type VoiceParticipant,
} from '../../codec';
import { build, message, str, varint, type Part } from '../../testing/protobuf';

type Fields<T> = { readonly [K in keyof T]?: T[K] };

export interface SnapshotSpec {
  readonly username?: string;
  readonly homeActive?: boolean;
  readonly friendsOpen?: boolean;
  readonly dmUnread?: number;
  readonly activeVoiceRoomId?: string;
  readonly servers?: readonly Fields<ServerItem>[];
  readonly channels?: readonly (Omit<Fields<ChannelItem>, 'voiceMembers'> & {
    readonly voiceMembers?: readonly Fields<VoiceParticipant>[];
  })[];
  readonly categories?: readonly CategoryItem[];
  readonly voiceParticipants?: readonly Fields<VoiceParticipant>[];
  readonly memberCount?: number;
  readonly loginUnsaved?: boolean;
  readonly tokenKeysProblem?: string;
}

/** A text, flag or count field; empty and zero values are left out as the core leaves them out. */
function field(n: number, value: string | boolean | number | undefined): Part[] {
  if (value === undefined || value === '' || value === false || value === 0) return [];
  return [typeof value === 'string' ? str(n, value) : varint(n, value)];
}

function voice(p: Fields<VoiceParticipant>): Part[] {
  return [
    ...field(1, p.userId), ...field(2, p.username), ...field(3, p.selfMute), ...field(4, p.selfDeaf),
    ...field(5, p.isMe), ...field(6, p.avatar), ...field(7, p.selfVideo), ...field(8, p.selfStream),
  ];
}

export function snapshot(spec: SnapshotSpec = {}): StateMirror {
  const parts: Part[] = [
    varint(16, true),
    ...field(5, spec.username ?? 'ali'),
    ...field(23, spec.homeActive),
    ...field(25, spec.friendsOpen),
    ...field(29, spec.dmUnread),
    ...field(4, spec.activeVoiceRoomId),
    ...field(33, spec.loginUnsaved),
    ...field(34, spec.tokenKeysProblem),
  ];
  for (const s of spec.servers ?? []) {
    parts.push(message(14,
      ...field(1, s.id), ...field(2, s.name), ...field(3, s.isActive), ...field(4, s.initial),
      ...field(5, s.channelCount), ...field(6, s.icon), ...field(7, s.canManage), ...field(8, s.isOwner),
      ...field(9, s.unread), ...field(10, s.muted)));
  }
  for (const c of spec.channels ?? []) {
    parts.push(message(11,
      ...field(1, c.id), ...field(2, c.name), ...field(3, c.isActive), ...field(5, c.kind),
      ...(c.voiceMembers ?? []).map((m) => message(6, ...voice(m))),
      ...field(7, c.avatar), ...field(8, c.online), ...field(9, c.categoryId), ...field(10, c.unread),
      ...field(11, c.unreadCount), ...field(12, c.muted)));
  }
  for (const c of spec.categories ?? []) parts.push(message(28, str(1, c.id), str(2, c.name)));
  for (const p of spec.voiceParticipants ?? []) parts.push(message(18, ...voice(p)));
  for (let i = 0; i < (spec.memberCount ?? 0); i++) parts.push(message(15, str(1, `u${i}`), str(2, `uye${i}`)));
  return decodeStateMirror(build(...parts));
}
