// Snapshots with members, server roles and a profile card for the member list
// and card tests, written as protobuf bytes and read back by the interface's
// own reader, as the store does.
import { decodeStateMirror, type MemberItem, type ProfileCard, type RoleItem, type StateMirror } from '../codec';
import { build, message, str, varint, type Part } from '../testing/protobuf';

type Fields<T> = { readonly [K in keyof T]?: T[K] };

export interface MemberSnapshotSpec {
  readonly members?: readonly Fields<MemberItem>[];
  readonly roles?: readonly RoleItem[];
  readonly card?: Fields<ProfileCard> | null;
}

function field(n: number, value: string | boolean | number | undefined): Part[] {
  if (value === undefined || value === '' || value === false || value === 0) return [];
  return [typeof value === 'string' ? str(n, value) : varint(n, value)];
}

function role(n: number, r: RoleItem): Part {
  return message(n, str(1, r.id), str(2, r.name), ...field(3, r.color));
}

export function memberSnapshot(spec: MemberSnapshotSpec = {}): StateMirror {
  const parts: Part[] = [varint(16, true), str(5, 'ali')];
  for (const m of spec.members ?? []) {
    parts.push(message(15,
      ...field(1, m.id), ...field(2, m.username), ...field(3, m.roleLabel), ...field(4, m.isGuest),
      ...field(5, m.initial ?? m.username?.[0]?.toUpperCase()), ...field(6, m.isMe), ...field(7, m.avatar),
      ...field(8, m.color), ...field(9, m.group), ...field(10, m.canKick), ...field(11, m.canBan),
      ...field(12, m.blocked)));
  }
  for (const r of spec.roles ?? []) parts.push(role(27, r));
  const c = spec.card;
  if (c) {
    parts.push(message(19,
      ...field(1, c.userId), ...field(2, c.username), ...field(3, c.avatar), ...field(4, c.banner),
      ...field(5, c.bio), ...field(6, c.roleLabel), ...field(7, c.joined), ...field(8, c.isMe),
      ...field(9, c.initial), ...field(10, c.canKick), ...field(11, c.canBan), ...field(12, c.canReport),
      ...field(13, c.handle), ...field(14, c.canTimeout), ...field(15, c.timeoutUntilMs),
      ...(c.roles ?? []).map((r) => role(16, r)), ...field(17, c.rank),
      ...(c.rankOptions ?? []).map((o) => str(18, o)), ...field(19, c.canTransfer),
      ...field(20, c.canAssignRoles), ...field(21, c.blocked)));
  }
  return decodeStateMirror(build(...parts));
}
