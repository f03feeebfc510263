// The state channel's receiver. Snapshots are whole states, so a snapshot is
// held until the next task and a newer one arriving meanwhile replaces it: a
// page that falls behind decodes only the newest. Every other envelope keeps
// its place: a held snapshot is handed on before it.
import type { CorePacket } from '../codec';
import { STATE_MIRROR } from '../core/coreError';

export type Defer = (run: () => void) => void;

// Channels with a message on its way, held so that none is collected before it delivers.
const waiting = new Set<MessageChannel>();

/** Runs after the tasks already queued (messages that arrived meanwhile), without timer throttling. */
export const nextTask: Defer = (run) => {
  const channel = new MessageChannel();
  waiting.add(channel);
  channel.port1.onmessage = () => {
    waiting.delete(channel);
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
};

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
