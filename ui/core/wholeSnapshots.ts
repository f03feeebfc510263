// The state channel's snapshots made whole again. After its first snapshot a
// channel brings each one as its changes against the one before (codec/changes.ts);
// this puts them together with the state it holds and hands on a whole snapshot
// (type 8), so everything after it works from whole snapshots. Changes that
// cannot be applied (no state held, a run the held state lacks, broken bytes)
// are dropped, never shown: it says so once and asks for a whole snapshot,
// and changes are dropped until one comes.
import { applyStateChanges, indexState, type CorePacket, type IndexedState } from '../codec';
import { STATE_CHANGES, STATE_MIRROR } from './coreError';

export function wholeSnapshots(
  handle: (envelope: CorePacket) => void,
  askForWhole: () => void,
): (envelope: CorePacket) => void {
  let held: IndexedState | null = null;
  let failing = false;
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
    const rebuilt = held ? applyStateChanges(held, envelope.payload) : 'elde tam bir durum yok';
    if (typeof rebuilt === 'string') {
      held = null;
      if (!failing) console.error(`Durum değişiklikleri uygulanamadı, tam durum isteniyor: ${rebuilt}`);
      failing = true;
      askForWhole();
      return;
    }
    held = rebuilt;
    handle({ type: STATE_MIRROR, payload: rebuilt.bytes, timestamp: envelope.timestamp });
  };
}
