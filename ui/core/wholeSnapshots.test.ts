import { describe, expect, it } from 'vitest';
import { decode, encode, type CorePacket } from '../codec';
import { build, message, str, type Part } from '../testing/protobuf';
import { changesAgainst } from '../testing/state-changes';
import { STATE_CHANGES } from './coreError';
import { wholeSnapshots, type SnapshotPacket } from './wholeSnapshots';

// A state of `count` members and a name, so each differs from the one before.
const state = (count: number): Part[] => [
  str(5, `ad-${count}`),
  ...Array.from({ length: count }, (_, i) => message(15, str(1, `u${i}`), str(2, `uye-${i}`))),
  ...Array.from({ length: 50 }, (_, i) => message(24, str(1, `f${i}`))),
];
const packet = (type: number, payload: Uint8Array): CorePacket => decode(encode({ type, payload, timestamp: 1 }));

describe('whole snapshots written into buffers used again', () => {
  it('never writes into a buffer the receiver still reads, and uses the others again', () => {
    const delivered: Uint8Array[] = [];
    // The receiver reads the snapshot it got last, and for a while an older one too.
    let pinned: Uint8Array | null = null;
    const receive = wholeSnapshots(
      (envelope) => delivered.push(envelope.payload),
      () => {
        throw new Error('changes that fit are never refused');
      },
      (buffer) => buffer === delivered[delivered.length - 1]?.buffer || buffer === pinned?.buffer,
    );
    receive(packet(8, build(...state(10))));
    let pinnedCopy: number[] = [];
    for (let n = 11; n < 30; n++) {
      receive(packet(STATE_CHANGES, changesAgainst(state(n - 1), state(n))));
      expect(Array.from(delivered[delivered.length - 1]!)).toEqual(Array.from(build(...state(n))));
      if (n === 13) {
        pinned = delivered[delivered.length - 1]!;
        pinnedCopy = Array.from(pinned);
      }
      if (n === 20) pinned = null;
      if (pinned) expect(Array.from(pinned)).toEqual(pinnedCopy);
    }
    const buffers = new Set(delivered.slice(1).map((bytes) => bytes.buffer));
    // States that grow past a buffer's room get a new one; most reuse what was made.
    expect(buffers.size).toBeLessThan(10);
  });
});

describe('whole snapshots rebuilt from changes', () => {
  it('tell which runs they kept whole from the snapshot handed on before', () => {
    const delivered: SnapshotPacket[] = [];
    const receive = wholeSnapshots(
      (envelope) => delivered.push(envelope),
      () => {
        throw new Error('changes that fit are never refused');
      },
    );
    receive(packet(8, build(...state(10))));
    expect(delivered[0]!.kept).toBeUndefined();
    for (let n = 11; n < 14; n++) receive(packet(STATE_CHANGES, changesAgainst(state(n - 1), state(n))));
    delivered.slice(1).forEach((envelope, i) => {
      expect(envelope.kept?.from).toBe(delivered[i]!.payload);
      // The friends stay; the name and the members change every time.
      expect([...envelope.kept!.runs.keys()]).toEqual([24]);
    });
  });
});
