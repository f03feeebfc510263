import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decode } from '../codec';
import { createSnapshotStore } from '../state/store';
import { dispatchEnvelope } from '../state/dispatch';
import { build, message, str, varint } from '../testing/protobuf';
import { envelope } from '../testing/envelopes';
import { FakeAudioContext } from './fake-audio';
import { playTestEffect, reapplyEffectOutput, startSoundEffects } from '.';
import type { DiagnosticEntry } from './player';

const made: FakeAudioContext[] = [];
const madeWith: Array<AudioContextOptions | undefined> = [];
class PageAudioContext extends FakeAudioContext {
  constructor(options?: AudioContextOptions) {
    super();
    made.push(this);
    madeWith.push(options);
  }
}

let log: DiagnosticEntry[];

beforeEach(() => {
  log = [];
  (globalThis as { efektGunlugu?: unknown }).efektGunlugu = log;
  vi.stubGlobal('AudioContext', PageAudioContext);
});

afterEach(() => {
  delete (globalThis as { efektGunlugu?: unknown }).efektGunlugu;
  vi.unstubAllGlobals();
});

const signedOut = envelope(8, build(varint(2, true)));
const inRoom = (mute: boolean) => {
  const me = message(18, str(1, 'me'), varint(3, mute), varint(5, true));
  return envelope(8, build(varint(16, true), varint(2, true), str(4, 'v1'), me));
};

describe('the page sound effects on the state channel', () => {
  it('hear every snapshot while started and none once stopped', async () => {
    const store = createSnapshotStore();
    const stop = startSoundEffects();
    [signedOut, inRoom(false), inRoom(true)].forEach((e) => dispatchEnvelope(decode(e), store));
    expect(log.map((e) => e.olay)).toEqual(['susturdum']);
    // The graph is built after the next paint, not inside the snapshot's dispatch.
    expect(made).toHaveLength(0);
    await vi.waitFor(() => expect(made).toHaveLength(1));
    expect(made[0]!.voices()).toHaveLength(2);
    // Rendering in 40 ms blocks: far fewer audio-thread wake-ups while it runs.
    expect(madeWith[0]).toEqual({ latencyHint: 0.04 });

    stop();
    dispatchEnvelope(decode(inRoom(false)), store);
    expect(log).toHaveLength(1);
  });

  it('share one graph with the settings page: test button and volume changes', () => {
    playTestEffect();
    const graphs = made.length;
    const context = made[graphs - 1]!;
    const voices = context.voices().length;
    window.localStorage.setItem('pelmaris-efekt-duzeyi', '10');
    reapplyEffectOutput();
    expect(context.master().gain.value).toBe(0.1);
    playTestEffect();
    expect(made).toHaveLength(graphs);
    expect(context.voices()).toHaveLength(voices + 2);
    expect(log).toEqual([]);
  });
});
