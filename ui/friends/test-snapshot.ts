// Shell snapshots with friends and active-now entries, written as protobuf
// bytes and read back by the interface's own reader.
import { decodeStateMirror, type ActiveNowItem, type FriendItem, type StateMirror } from '../codec';
import { snapshot, type SnapshotSpec } from '../shell/main/test-snapshot';
import { build, message, str, varint, type Part } from '../testing/protobuf';

type Fields<T> = { readonly [K in keyof T]?: T[K] };

export interface FriendsSpec extends SnapshotSpec {
  readonly friends?: readonly Fields<FriendItem>[];
  readonly activeNow?: readonly Fields<ActiveNowItem>[];
}

function field(n: number, value: string | boolean | number | undefined): Part[] {
  if (value === undefined || value === '' || value === false || value === 0) return [];
  return [typeof value === 'string' ? str(n, value) : varint(n, value)];
}

export function friendsSnapshot(spec: FriendsSpec = {}): StateMirror {
  const parts: Part[] = [];
  for (const f of spec.friends ?? []) {
    parts.push(message(24,
      ...field(1, f.userId), ...field(2, f.displayName), ...field(3, f.handle), ...field(4, f.avatar),
      ...field(5, f.initial), ...field(6, f.online), ...field(7, f.relation)));
  }
  for (const a of spec.activeNow ?? []) {
    parts.push(message(32,
      ...field(1, a.userId), ...field(2, a.displayName), ...field(3, a.avatar), ...field(4, a.initial),
      ...field(5, a.channelId), ...field(6, a.channelName), ...field(7, a.serverName), ...field(8, a.roomSize)));
  }
  const lists = decodeStateMirror(build(...parts));
  return { ...snapshot(spec), friends: lists.friends, activeNow: lists.activeNow };
}
