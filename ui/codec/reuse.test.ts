import { describe, expect, it } from 'vitest';
import { largeSnapshotParts } from '../testing/large-snapshot';
import { build, message, str, varint, type Part } from '../testing/protobuf';
import { decodeStateMirror, decodeStateMirrorChange, decodeStateMirrorReusing, type StateMirror } from '.';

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

  // Each case: the records before and after. Whatever was kept must be exactly what a
  // fresh decode reads, and a record whose bytes did not change keeps its object.
  const members = (...names: string[]) => names.map((name) => member(name.toLowerCase(), name));
  const pad = (name: string) => `${name}-${'x'.repeat(40)}`;
  it.each<[string, Part[], Part[]]>([
    ['a record moved far down the run', members('a', 'b', 'c', 'd', 'e', 'f'), members('a', 'c', 'd', 'e', 'f', 'b')],
    ['a record moved far up the run', members('a', 'b', 'c', 'd', 'e', 'f'), members('f', 'a', 'b', 'c', 'd', 'e')],
    ['the run turned round', members('a', 'b', 'c', 'd', 'e', 'f', 'g'), members('g', 'f', 'e', 'd', 'c', 'b', 'a')],
    ['a run of the same length with other bytes', members('ab', 'cd'), members('ab', 'ce')],
    ['same-length records swapped', members('ab', 'cd', 'ef'), members('ab', 'ef', 'cd')],
    ['the run shrank at its end', members('a', 'b', 'c'), members('a', 'b')],
    ['the run shrank at its start', members('a', 'b', 'c'), members('b', 'c')],
    ['the run grew at its end', members('a', 'b'), members('a', 'b', 'c')],
    ['the run grew in its middle', members(pad('a'), pad('b')), members(pad('a'), pad('n'), pad('b'))],
    ['a field absent, then present', [str(5, 'ben')], [str(5, 'ben'), ...members('a')]],
    ['a field present, then absent', [...members('a'), str(5, 'ben')], [str(5, 'ben')]],
    ['the records split into two runs', [...members('a', 'b', 'c'), friend('f1')], [...members('a'), friend('f1'), ...members('b', 'c')]],
    ['two runs joined into one', [...members('a'), friend('f1'), ...members('b', 'c')], [...members('a', 'b', 'c'), friend('f1')]],
    ['the same bytes after a longer field', [str(5, 'x'), ...members(pad('a'), pad('b'))], [str(5, 'xyz'), ...members(pad('a'), pad('b'))]],
    ['a record whose content holds the bytes of a record', [message(15, member('a', 'b'))], [member('a', 'b'), message(15, member('a', 'b'))]],
  ])('reads exactly what a fresh decode reads with %s', (_name, beforeParts, afterParts) => {
    const beforeBytes = build(...beforeParts);
    const before = decodeStateMirrorReusing(beforeBytes, null);
    const bytes = build(...afterParts);
    const after = decodeStateMirrorReusing(bytes, before);
    expect(after.mirror).toEqual(decodeStateMirror(bytes));
    const kept = (records: readonly object[]) => new Set(records);
    const oldMembers = kept(before.mirror.members);
    after.mirror.members.forEach((m) => {
      const same = before.mirror.members.find((b) => JSON.stringify(b) === JSON.stringify(m));
      // Member records here differ in their bytes exactly when they differ in their values.
      if (same) expect(m).toBe(same);
      else expect(oldMembers.has(m)).toBe(false);
    });
    // Against itself, everything is kept.
    expect(decodeStateMirrorChange(bytes, after)).toBe(after);
  });

  it('reads a cut-short last record as a fresh decode does, and keeps nothing of it', () => {
    const whole = build(...members('a', 'b', 'c'));
    const before = decodeStateMirrorReusing(whole, null);
    for (let cut = 1; cut < whole.length; cut++) {
      const bytes = whole.subarray(0, cut);
      expect(decodeStateMirrorReusing(bytes, before).mirror).toEqual(decodeStateMirror(bytes));
      const shorter = decodeStateMirrorReusing(bytes, null);
      expect(decodeStateMirrorReusing(whole, shorter).mirror).toEqual(before.mirror);
    }
  });

  it('tells a snapshot that holds what the previous one holds, wherever its bytes lie', () => {
    const parts = [str(5, 'ben'), ...members('a', 'b'), friend('f1')];
    const before = decodeStateMirrorReusing(build(...parts), null);
    const elsewhere = new Uint8Array(build(...parts).length + 3);
    elsewhere.set(build(...parts), 3);
    expect(decodeStateMirrorChange(elsewhere.subarray(3), before)).toBe(before);
    const changed = decodeStateMirrorChange(build(...parts, varint(2, true)), before);
    expect(changed).not.toBe(before);
    expect(changed.mirror.isConnected).toBe(true);
    expect(changed.mirror.members).toBe(before.mirror.members);
    expect(decodeStateMirrorChange(build(...parts), null)).not.toBe(before);
  });

  // Pairs of related snapshots made by cutting, repeating, dropping and flipping bytes of a
  // large one: decoding one against the other must read what a fresh decode reads. Seeded.
  it('reads exactly what a fresh decode reads for mutated pairs of a large snapshot', () => {
    let state = 0x2545f491;
    const next = () => {
      state ^= state << 13;
      state >>>= 0;
      state ^= state >>> 17;
      state ^= state << 5;
      state >>>= 0;
      return state;
    };
    const mutate = (source: Uint8Array): Uint8Array => {
      const bytes = Array.from(source);
      for (let round = 1 + (next() % 3); round > 0; round--) {
        const at = next() % Math.max(1, bytes.length);
        const span = 1 + (next() % 400);
        switch (next() % 4) {
          case 0: bytes.splice(at, 0, ...bytes.slice(at, at + span)); break;
          case 1: bytes.splice(at, span); break;
          case 2: bytes[at] = (bytes[at] ?? 0) ^ (1 << (next() % 8)); break;
          default: bytes.length = Math.max(0, bytes.length - (next() % 64));
        }
      }
      return Uint8Array.from(bytes);
    };
    const base = build(...largeSnapshotParts({ members: 120 }));
    let previous = decodeStateMirrorReusing(base, null);
    for (let i = 0; i < 40; i++) {
      const bytes = mutate(next() % 3 === 0 ? base : previous.bytes);
      const fresh: StateMirror = decodeStateMirror(bytes);
      const reused = decodeStateMirrorReusing(bytes, previous);
      expect(reused.mirror).toEqual(fresh);
      previous = reused;
    }
  });
});
