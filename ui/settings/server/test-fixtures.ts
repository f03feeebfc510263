// Snapshots and answers for the server settings tests: the shell's snapshot
// writer for the server, the roles written as protobuf and read back by the
// interface's own reader.
import { decodeStateMirror, type ServerItem, type StateMirror } from '../../codec';
import { snapshot } from '../../shell/main/test-snapshot';
import { build, message, str, varint } from '../../testing/protobuf';

export interface RoleSpec {
  readonly id: string;
  readonly name: string;
  readonly color?: string;
}

export const SERVER: Partial<ServerItem> = {
  id: 's1',
  name: 'Gölet',
  initial: 'G',
  isActive: true,
  canManage: true,
};

/** A snapshot with the active server (an admin's view unless `isOwner`) and its roles in order. */
export function serverSnapshot(server: Partial<ServerItem> = {}, roles: readonly RoleSpec[] = []): StateMirror {
  const base = snapshot({ servers: [{ ...SERVER, ...server }] });
  const read = decodeStateMirror(
    build(
      varint(16, true),
      ...roles.map((r) => message(27, str(1, r.id), str(2, r.name), ...(r.color ? [str(3, r.color)] : []))),
    ),
  );
  return { ...base, roles: read.roles };
}

export function roles(n: number): RoleSpec[] {
  return Array.from({ length: n }, (_, i) => ({ id: `r${i}`, name: `rol ${i}` }));
}
