import { describe, expect, it } from 'vitest';
import { largeSnapshotParts } from '../testing/large-snapshot';
import { build, message, str, varint } from '../testing/protobuf';
import { decodeStateMirror, decodeStateMirrorReusing } from '.';

const member = (id: string, name: string) => message(15, str(1, id), str(2, name));
const friend = (id: string) => message(24, str(1, id), str(2, id.toUpperCase()));

describe('decoding against the previous snapshot', () => {
  it('reads exactly what a fresh decode reads', () => {
    const before = decodeStateMirrorReusing(build(...largeSnapshotParts({ members: 300 })), null);
    const bytes = build(...largeSnapshotParts({ members: 301, lastMessage: 'yeni metin' }));
    expect(decodeStateMirrorReusing(bytes, before).mirror).toEqual(decodeStateMirror(bytes));
  });

  it('keeps the objects of unchanged records, wherever they moved, and makes new ones for changed records', () => {
    const before = decodeStateMirrorReusing(build(member('u1', 'ali'), member('u2', 'veli'), member('u3', 'can')), null);
    const after = decodeStateMirrorReusing(build(member('u0', 'yeni'), member('u1', 'ali'), member('u2', 'VELI'), member('u3', 'can')), before);
    const [m0, m1, m2, m3] = after.mirror.members;
    expect(m1).toBe(before.mirror.members[0]);
    expect(m3).toBe(before.mirror.members[2]);
    expect(m2).not.toBe(before.mirror.members[1]);
    expect([m0?.username, m2?.username]).toEqual(['yeni', 'VELI']);
  });

  it('keeps a list whose records are all unchanged and renews a list that changed', () => {
    const before = decodeStateMirrorReusing(build(member('u1', 'ali'), friend('f1'), str(5, 'ben')), null);
    const after = decodeStateMirrorReusing(build(member('u1', 'ali'), friend('f1'), friend('f2'), str(5, 'ben')), before);
    expect(after.mirror.members).toBe(before.mirror.members);
    expect(after.mirror.friends).not.toBe(before.mirror.friends);
    expect(after.mirror.friends[0]).toBe(before.mirror.friends[0]);
    expect(after.mirror.channels).toBe(before.mirror.channels);
  });

  it.each([
    ['one more at the start', ['u0', 'u1', 'u2', 'u3', 'u4']],
    ['the first gone, as a full message list drops its oldest', ['u2', 'u3', 'u4', 'u5']],
    ['two changed places', ['u1', 'u3', 'u2', 'u4']],
    ['one changed where it stands', ['u1', 'x2', 'u3', 'u4']],
    ['the same twice', ['u1', 'u1', 'u2', 'u3', 'u4']],
  ])('finds every unchanged record again with %s', (_name, ids) => {
    const before = decodeStateMirrorReusing(build(...['u1', 'u2', 'u3', 'u4'].map((id) => member(id, id))), null);
    const bytes = build(...ids.map((id) => member(id, id)));
    const after = decodeStateMirrorReusing(bytes, before);
    expect(after.mirror).toEqual(decodeStateMirror(bytes));
    after.mirror.members.forEach((m) => {
      const old = before.mirror.members.find((b) => b.id === m.id);
      if (old) expect(m).toBe(old);
      else expect(before.mirror.members).not.toContain(m);
    });
    // And again against that decode: what it kept is found once more.
    const again = decodeStateMirrorReusing(bytes, after);
    expect(again.mirror.members).toBe(after.mirror.members);
  });

  it('never takes a record of another kind with the same bytes', () => {
    const bytes = [str(1, 'x1'), str(2, 'ad')];
    const before = decodeStateMirrorReusing(build(message(27, ...bytes)), null);
    const after = decodeStateMirrorReusing(build(message(28, ...bytes)), before);
    expect(after.mirror.categories).toEqual([{ id: 'x1', name: 'ad' }]);
    expect(after.mirror.roles).toEqual([]);
  });

  it('keeps an unchanged profile card and replaces a changed one whole', () => {
    const card = (name: string) => message(19, str(1, 'u1'), str(2, name), varint(8, true));
    const before = decodeStateMirrorReusing(build(card('ali')), null);
    expect(decodeStateMirrorReusing(build(card('ali')), before).mirror.profileCard).toBe(before.mirror.profileCard);
    expect(decodeStateMirrorReusing(build(card('veli')), before).mirror.profileCard?.username).toBe('veli');
  });
});
