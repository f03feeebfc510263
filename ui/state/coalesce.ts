// The state channel's receiver. Snapshots are whole states, so a snapshot is
// held until the next task and a newer one arriving meanwhile replaces it: a
// page that falls behind decodes only the newest. Every other envelope keeps
// its place: a held snapshot is handed on before it.
import type { CorePacket } from '../codec';
import { STATE_MIRROR } from '../core/coreError';
import { nextTask } from '../platform/tasks';

export { nextTask };

export type Defer = (run: () => void) => void;

export function coalescingReceiver(
  handle: (envelope: CorePacket) => void,
  defer: Defer = nextTask,
): (envelope: CorePacket) => void {
  let held: CorePacket | null = null;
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
