// The state channel's receiver. Snapshots are whole states, so a snapshot is
// held until the packets delivered in the same task are in, and a newer one
// arriving meanwhile replaces it: the page decodes only the newest. The hold
// ends before the task does, so the snapshot is decoded, stored and rendered
// (the store renders the parts that changed before it returns) before the browser can
// paint a frame without it. Whatever transports snapshots keeps at most the
// newest waiting one, so a page that falls behind does not queue them either.
// Every other envelope keeps its place: a held snapshot is handed on before it.
import type { CorePacket } from '../codec';
import { STATE_MIRROR } from '../core/coreError';

export type Defer = (run: () => void) => void;

/** Runs after the code delivering the current packets, within the same task. */
export const endOfTask: Defer = (run) => queueMicrotask(run);

export function coalescingReceiver<P extends CorePacket>(
  handle: (envelope: P) => void,
  defer: Defer = endOfTask,
): (envelope: P) => void {
  let held: P | null = null;
  const flush = () => {
    const snapshot = held;
    held = null;
    if (snapshot) handle(snapshot);
  };
  return (envelope) => {
    if (envelope.type === STATE_MIRROR) {
      if (!held) defer(flush);
      held = envelope;
      return;
    }
    flush();
    handle(envelope);
  };
}
