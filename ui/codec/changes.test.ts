import { describe, expect, it } from 'vitest';
import { largeSnapshotParts } from '../testing/large-snapshot';
import { build, bytes, fromHex, key, message, str, varint, type Part } from '../testing/protobuf';
import { changesAgainst, keptRecords, keptRun } from '../testing/state-changes';
import { applyStateChanges, indexState, KEPT_RECORDS_FIELD, type IndexedState } from './changes';
import coreCases from './golden/state_changes.json';
import { decodeStateMirror } from './decode';
import { decodeStateMirrorReusing } from './reuse';

const member = (id: string, name = `uye-${id}`) => message(15, str(1, id), str(2, name));
const friend = (id: string) => message(24, str(1, id), str(2, `arkadas-${id}`));
const channel = (id: string) => message(11, str(1, id), str(2, `kanal-${id}`));
const chat = (id: string) => message(12, str(1, id), str(3, `mesaj ${id}`));

const base: Part[] = [
  str(1, 'c1'), varint(2, true), str(5, 'ayse'),
  channel('c1'), channel('c2'), channel('c3'),
  chat('m1'), chat('m2'),
  member('u1'), member('u2'), member('u3'),
  friend('f1'), friend('f2'),
  message(27, str(2, 'yonetici')),
];
const without = (field: number) => base.filter((part) => part[0] !== field * 8 + 2);

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

function indexedBytes(bytes: Uint8Array): IndexedState {
  const state = indexState(bytes);
  if (typeof state === 'string') throw new Error(state);
  return state;
}

const indexed = (parts: readonly Part[]) => indexedBytes(build(...parts));

/** Each run the rebuilt state says it kept whole is the held run of its field, byte for byte, and its own one run. */
function expectKeptRunsTrue(held: IndexedState, rebuilt: IndexedState): void {
  expect(rebuilt.kept?.from).toBe(held.bytes);
  for (const [field, run] of rebuilt.kept!.runs) {
    expect(held.runs.get(field), `field ${field}`).toEqual({ at: run.from, length: run.length });
    expect(rebuilt.runs.get(field), `field ${field}`).toEqual({ at: run.at, length: run.length });
    const now = rebuilt.bytes.subarray(run.at, run.at + run.length);
    expect(sameBytes(now, held.bytes.subarray(run.from, run.from + run.length)), `field ${field}`).toBe(true);
  }
}

describe('a snapshot rebuilt from its changes', () => {
  const cases: { name: string; before: readonly Part[]; after: readonly Part[] }[] = [
    { name: 'the same state', before: base, after: base },
    { name: 'a new message', before: base, after: [...base.slice(0, 8), chat('m3'), ...base.slice(8)] },
    { name: 'a member renamed', before: base, after: base.map((p, i) => (i === 9 ? member('u2', 'yeni') : p)) },
    { name: 'friends gone', before: base, after: without(24) },
    { name: 'members appearing', before: without(15), after: base },
    { name: 'channels reordered', before: base, after: [...base.slice(0, 3), channel('c3'), channel('c1'), channel('c2'), ...base.slice(6)] },
    { name: 'runs in another order', before: base, after: [...base.slice(11), ...base.slice(0, 11)] },
    { name: 'from an empty state', before: [], after: base },
    { name: 'to an empty state', before: base, after: [] },
    { name: 'every list emptied', before: base, after: base.slice(0, 3) },
  ];

  it.each(cases)('$name: the changes and the previous bytes give the new bytes', ({ before, after }) => {
    const changes = changesAgainst(before, after);
    const held = indexed(before);
    const rebuilt = applyStateChanges(held, changes);
    if (typeof rebuilt === 'string') throw new Error(rebuilt);
    expect(Array.from(rebuilt.bytes)).toEqual(Array.from(build(...after)));
    // The runs worked out while rebuilding are those of the new bytes, so the next changes fit.
    expect(rebuilt.runs).toEqual(indexed(after).runs);
    expectKeptRunsTrue(held, rebuilt);
  });

  it('names the runs it kept whole, and not a kept run that records written beside it make longer', () => {
    const held = indexed(base);
    const withMessage = applyStateChanges(held, changesAgainst(base, [...base.slice(0, 8), chat('m3'), ...base.slice(8)]));
    if (typeof withMessage === 'string') throw new Error(withMessage);
    // Every run but the messages'.
    expect([...withMessage.kept!.runs.keys()].sort((x, y) => x - y)).toEqual([1, 5, 11, 15, 24, 27]);

    const joined = applyStateChanges(held, build(str(5, 'ali'), keptRun(15), member('u4'), keptRun(24)));
    if (typeof joined === 'string') throw new Error(joined);
    expect(joined.runs.get(15)?.length).toBeGreaterThan(held.runs.get(15)!.length);
    expect([...joined.kept!.runs.keys()]).toEqual([24]);
    expectKeptRunsTrue(held, joined);
  });

  it('follows a chain of changes over a large account and sends only what changed', () => {
    const states = [
      largeSnapshotParts(),
      largeSnapshotParts({ lastMessage: 'yeni bir mesaj' }),
      largeSnapshotParts({ lastMessage: 'yeni bir mesaj', members: 4999 }),
      largeSnapshotParts({ lastMessage: 'bir tane daha', members: 4999 }),
    ];
    let held = indexed(states[0]!);
    for (let i = 1; i < states.length; i++) {
      const changes = changesAgainst(states[i - 1]!, states[i]!);
      const rebuilt = applyStateChanges(held, changes);
      if (typeof rebuilt === 'string') throw new Error(rebuilt);
      expect(sameBytes(rebuilt.bytes, build(...states[i]!))).toBe(true);
      held = rebuilt;
    }
    // A new message: its run of 200 messages goes, the 5,000 members and 1,000 friends do not.
    expect(changesAgainst(states[0]!, states[1]!).length).toBeLessThan(build(...states[0]!).length / 10);
  });

  it('decodes to the previous objects wherever a run was kept', () => {
    const after = [...base.slice(0, 8), chat('m3'), ...base.slice(8)];
    const previous = decodeStateMirrorReusing(build(...base), null);
    const rebuilt = applyStateChanges(indexed(base), changesAgainst(base, after));
    if (typeof rebuilt === 'string') throw new Error(rebuilt);
    const decoded = decodeStateMirrorReusing(rebuilt.bytes, previous);
    expect(decoded.mirror.members).toBe(previous.mirror.members);
    expect(decoded.mirror.friends).toBe(previous.mirror.friends);
    expect(decoded.mirror.messages.map((m) => m.id)).toEqual(['m1', 'm2', 'm3']);
  });

  it('decodes with the runs it kept as a fresh decode does, keeping their objects', () => {
    let seed = 7;
    const pick = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    // Members and friends stay for a few steps at a time, so their runs are kept whole.
    const members = [base.slice(6, 9), base.slice(6, 8), [member('u9')]];
    const friends = [base.slice(11, 13), [friend('f3')]];
    let lists = { members: 0, friends: 0 };
    const stateOf = (): Part[] => [
      str(5, pick(2) ? 'ayse' : 'ali'),
      ...Array.from({ length: pick(6) }, () => chat(`m${pick(9)}`)),
      ...members[lists.members]!,
      ...friends[lists.friends]!,
    ];
    let before = stateOf();
    let held = indexed(before);
    let previous = decodeStateMirrorReusing(held.bytes, null);
    let keptMembers = 0;
    for (let step = 0; step < 200; step++) {
      if (pick(4) === 0) lists = { members: pick(members.length), friends: pick(friends.length) };
      const after = stateOf();
      const rebuilt = applyStateChanges(held, changesAgainst(before, after));
      if (typeof rebuilt === 'string') throw new Error(`${step}: ${rebuilt}`);
      const decoded = decodeStateMirrorReusing(rebuilt.bytes, previous, rebuilt.kept);
      expect(decoded.mirror, `${step}`).toEqual(decodeStateMirror(rebuilt.bytes));
      if (rebuilt.kept!.runs.has(15)) {
        keptMembers += 1;
        expect(decoded.mirror.members).toBe(previous.mirror.members);
      }
      before = after;
      held = rebuilt;
      previous = decoded;
    }
    expect(keptMembers).toBeGreaterThan(50);
  });

  it('compares the bytes of runs kept from another state than the one decoded before', () => {
    // Two states whose member runs stand at the same place with the same length, other names.
    const ours = [str(5, 'ayse'), member('u1', 'ab'), member('u2', 'cd'), friend('f1')];
    const theirs = [str(5, 'ayse'), member('u1', 'xy'), member('u2', 'zw'), friend('f1')];
    const previous = decodeStateMirrorReusing(build(...ours), null);
    const after = [str(5, 'elif'), ...theirs.slice(1)];
    const rebuilt = applyStateChanges(indexed(theirs), changesAgainst(theirs, after));
    if (typeof rebuilt === 'string') throw new Error(rebuilt);
    expect(rebuilt.kept!.runs.has(15)).toBe(true);
    const decoded = decodeStateMirrorReusing(rebuilt.bytes, previous, rebuilt.kept);
    expect(decoded.mirror.members.map((m) => m.username)).toEqual(['xy', 'zw']);
  });
});

describe('a changed run rebuilt from the records the page holds', () => {
  // Changes the core wrote (tests/core/shell/state_changes_test.cpp writes this file).
  const cases = coreCases as { name: string; before: string; after: string; changes: string }[];

  it('has the core\'s cases, most of them naming kept records', () => {
    expect(cases.map((c) => c.name)).toEqual(expect.arrayContaining([
      'a message appended', 'the window shifted by one', 'older history prepended',
      'a message edited in the middle', 'a message deleted', 'two halves swapped', 'unchanged',
    ]));
    // The marker's key, found in the changes' bytes.
    const [first, second] = key(KEPT_RECORDS_FIELD, 2);
    const naming = cases.filter(({ changes }) => fromHex(changes).some((b, i, all) => b === first && all[i + 1] === second));
    expect(naming.length).toBeGreaterThanOrEqual(8);
  });

  it.each(cases)('$name: the core\'s changes and the previous bytes give the new bytes', ({ before, after, changes }) => {
    const rebuilt = applyStateChanges(indexedBytes(fromHex(before)), fromHex(changes));
    if (typeof rebuilt === 'string') throw new Error(rebuilt);
    expect(Array.from(rebuilt.bytes)).toEqual(Array.from(fromHex(after)));
    expect(rebuilt.runs).toEqual(indexedBytes(fromHex(after)).runs);
  });

  it('follows random chains of changes, each against the state rebuilt before it', () => {
    let seed = 31;
    const pick = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const randomState = (): Part[] => {
      const parts: Part[] = [];
      if (pick(2)) parts.push(str(5, pick(2) ? 'ayse' : 'ali'));
      for (let i = pick(40); i > 0; i--) parts.push(chat(`m${pick(25)}`));
      if (pick(4) === 0) parts.push(str(1, 'c1'));
      for (let i = pick(12); i > 0; i--) parts.push(member(`u${pick(8)}`));
      for (let i = pick(6); i > 0; i--) parts.push(message(27, str(1, String(pick(3)))));
      return parts;
    };
    for (let chain = 0; chain < 100; chain++) {
      let before = randomState();
      let held = indexed(before);
      for (let step = 0; step < 10; step++) {
        const after = randomState();
        const changes = changesAgainst(before, after);
        const rebuilt = applyStateChanges(held, changes);
        if (typeof rebuilt === 'string') throw new Error(`${chain}/${step}: ${rebuilt}`);
        expect(sameBytes(rebuilt.bytes, build(...after)), `${chain}/${step}`).toBe(true);
        expect(changes.length).toBeLessThanOrEqual(rebuilt.bytes.length);
        expectKeptRunsTrue(held, rebuilt);
        before = after;
        held = rebuilt;
      }
    }
  });
});

describe('changes that cannot be applied', () => {
  const cases: { name: string; held: readonly Part[]; changes: readonly Part[]; says: RegExp }[] = [
    { name: 'a marker for a field the held state lacks', held: without(24), changes: [str(5, 'ali'), keptRun(24)], says: /24/ },
    {
      name: 'a marker for a field the held state has in two runs',
      held: [member('u1'), str(5, 'ayse'), member('u2')],
      changes: [keptRun(15)],
      says: /15/,
    },
    { name: 'a marker that is no number', held: base, changes: [bytes(100, [15])], says: /isaret/ },
    { name: 'a length past the end', held: base, changes: [[...key(5, 2), 9, 0x61]], says: /sonunu/ },
    { name: 'a varint cut short', held: base, changes: [[...key(2, 0), 0x80]], says: /kesildi/ },
    { name: 'a group', held: base, changes: [key(5, 3)], says: /tel tipi/ },
    { name: 'records of a field the held state lacks', held: without(24), changes: [keptRecords(24, 0, 1)], says: /24/ },
    { name: 'records past the end of the held run', held: base, changes: [keptRecords(15, 1, 3)], says: /3 kayit tutuyor, 1\+3/ },
    { name: 'no records', held: base, changes: [keptRecords(15, 0, 0)], says: /0\+0/ },
    { name: 'records of a field the held state has in two runs', held: [member('u1'), str(5, 'ayse'), member('u2')], changes: [keptRecords(15, 0, 1)], says: /15/ },
    { name: 'a records marker that is a number', held: base, changes: [varint(KEPT_RECORDS_FIELD, 15)], says: /kayit isareti/ },
    { name: 'a records marker holding text', held: base, changes: [message(KEPT_RECORDS_FIELD, str(1, 'x'))], says: /kayit isareti/ },
  ];

  it.each(cases)('$name: refused with a reason', ({ held, changes, says }) => {
    expect(applyStateChanges(indexed(held), build(...changes))).toMatch(says);
  });

  it('refuses a held state that is no record', () => {
    expect(indexState(build([...key(5, 2), 9, 0x61]))).toMatch(/sonunu/);
  });
});
