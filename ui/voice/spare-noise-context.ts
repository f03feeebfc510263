// The noise pipeline's context outlives its room. The webview never ends the
// worklet of a closed audio context: its global scope, with the suppressor's
// WebAssembly memory (16 MB for each node), stays until the page goes, so
// every room that closed a context of its own left one more behind. A room's
// context is kept for the next one instead: its nodes are disconnected, the
// suppressor node (with its WebAssembly instance) is fed silence until its
// buffers hold nothing of the room, and the context is suspended.
import type { NoiseContext } from './noise-context';

/** Longer than the suppressor's buffers (1920 samples, 40 ms at 48 kHz) plus a few render blocks. */
export const FLUSH_MS = 100;

/** Ends a context for good: the suppressor frees itself, the context closes. */
export function closeNoiseContext({ context, node }: NoiseContext): void {
  node?.port.postMessage('destroy');
  void context.close().catch(() => {});
}

async function rest(noise: NoiseContext): Promise<NoiseContext> {
  const { context, node } = noise;
  try {
    if (node) {
      const silence = context.createConstantSource();
      silence.offset.value = 0;
      silence.connect(node);
      silence.start();
      await new Promise((resolve) => setTimeout(resolve, FLUSH_MS));
      silence.stop();
      silence.disconnect();
    }
    await context.suspend();
    return noise;
  } catch (error) {
    closeNoiseContext(noise);
    throw error;
  }
}

/** One place for a context between rooms. */
export class SpareNoiseContext {
  private kept: Promise<NoiseContext> | null = null;

  /** A context the room is done with (nothing connected to it): kept when the place is free, else closed. */
  give(noise: NoiseContext): void {
    if (this.kept) {
      closeNoiseContext(noise);
      return;
    }
    const kept = rest(noise);
    this.kept = kept;
    kept.catch(() => {
      if (this.kept === kept) this.kept = null;
    });
  }

  /** The kept context once it rests (it rejects when it could not), or null; the place is empty after. */
  take(): Promise<NoiseContext> | null {
    const kept = this.kept;
    this.kept = null;
    return kept;
  }
}
