// The state channel's snapshots made whole again. After its first snapshot a
// channel brings each one as its changes against the one before (codec/changes.ts);
// this puts them together with the state it holds and hands on a whole snapshot
// (type 8), so everything after it works from whole snapshots. Changes that
// cannot be applied (no state held, a run the held state lacks, broken bytes)
// are dropped, never shown: it says so once and asks for a whole snapshot,
// and changes are dropped until one comes.
//
// Whole snapshots are written into a few buffers used again and again rather
// than fresh memory for each (see codec/changes.ts): a buffer is used again
// only when it holds neither the state held here nor, as `inUse` says, one
// that whoever takes the snapshots still reads. Without `inUse` every
// snapshot gets fresh memory.
import { applyStateChanges, indexState, type CorePacket, type IndexedState, type KeptRuns } from '../codec';
import { STATE_CHANGES, STATE_MIRROR } from './coreError';

/**
 * A packet as handed on: a snapshot rebuilt from changes also tells which runs
 * it kept whole from the one before, so that decoding it need not compare them.
 */
export interface SnapshotPacket extends CorePacket {
  readonly kept?: KeptRuns;
}

/** Whether the receiver of whole snapshots still reads bytes in the buffer. */
export type BufferInUse = (buffer: ArrayBufferLike) => boolean;

const POOLED = 4;
// Room to grow before a buffer is too small for the next state.
const HEADROOM = 1.25;

export function wholeSnapshots(
  handle: (envelope: SnapshotPacket) => void,
  askForWhole: () => void,
  inUse: BufferInUse = () => true,
): (envelope: CorePacket) => void {
  let held: IndexedState | null = null;
  let failing = false;
  const pool: ArrayBuffer[] = [];
  const room = (size: number): Uint8Array => {
    const free = pool.find((buffer) => buffer.byteLength >= size && buffer !== held?.bytes.buffer && !inUse(buffer));
    if (free) return new Uint8Array(free, 0, size);
    const made = new ArrayBuffer(Math.ceil(size * HEADROOM));
    if (pool.length >= POOLED) pool.shift();
    pool.push(made);
    return new Uint8Array(made, 0, size);
  };
  return (envelope) => {
    if (envelope.type === STATE_MIRROR) {
      const indexed = indexState(envelope.payload);
      // A snapshot the core wrote is always readable; an unreadable one is still shown as the
      // decoder reads it, but no changes can be applied to it.
      held = typeof indexed === 'string' ? null : indexed;
      failing = false;
      handle(envelope);
      return;
    }
    if (envelope.type !== STATE_CHANGES) {
      handle(envelope);
      return;
    }
    const rebuilt = held ? applyStateChanges(held, envelope.payload, room) : 'elde tam bir durum yok';
    if (typeof rebuilt === 'string') {
      held = null;
      if (!failing) console.error(`Durum değişiklikleri uygulanamadı, tam durum isteniyor: ${rebuilt}`);
      failing = true;
      askForWhole();
      return;
    }
    held = rebuilt;
    handle({ type: STATE_MIRROR, payload: rebuilt.bytes, timestamp: envelope.timestamp, kept: rebuilt.kept });
  };
}
