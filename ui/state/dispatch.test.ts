import { describe, expect, it, vi } from 'vitest';
import { decode } from '../codec';
import { build, message, str, varint } from '../testing/protobuf';
import { envelope, errorEnvelope } from '../testing/envelopes';
import type { StateConsumers } from './consumers';
import { dispatchEnvelope } from './dispatch';
import { createSnapshotStore } from './store';

function setup() {
  const store = createSnapshotStore();
  const calls: string[] = [];
  const consumers: StateConsumers = {
    signal: vi.fn((s) => calls.push(`signal ${s.peerUserId} ${s.kind}`)),
    voice: vi.fn((p, inRoom) => calls.push(`voice ${p.length} ${inRoom}`)),
    microphone: vi.fn((on) => calls.push(`microphone ${on}`)),
    sounds: vi.fn(() => calls.push('sounds')),
  };
  const renders = vi.fn();
  store.subscribe(renders);
  const run = (bytes: Uint8Array) => dispatchEnvelope(decode(bytes), store, consumers);
  return { store, calls, consumers, renders, run };
}

const me = (flags: { mute?: boolean; deaf?: boolean }) =>
  message(18, str(1, 'u1'), varint(3, !!flags.mute), varint(4, !!flags.deaf), varint(5, true));

describe('state channel dispatch', () => {
  it('hands a type-18 signal to the voice engine only', () => {
    const { store, calls, renders, run } = setup();
    run(envelope(18, build(str(1, 'u7'), str(2, 'offer'), str(3, '{}'))));
    expect(calls).toEqual(['signal u7 offer']);
    expect(store.get()).toBeNull();
    expect(renders).not.toHaveBeenCalled();
  });

  it.each([
    ['an error packet', errorEnvelope({ code: 3, message: 'uygulama durumu okunamadi (kilit zehirlendi)' })],
    ['a stored message', envelope(5, build(str(1, 'm1')))],
    ['an empty envelope', new Uint8Array(0)],
  ])('ignores %s', (_name, bytes) => {
    const { store, calls, renders, run } = setup();
    run(bytes);
    expect(calls).toEqual([]);
    expect(store.get()).toBeNull();
    expect(renders).not.toHaveBeenCalled();
  });

  it('makes a snapshot current, then syncs voice, then plays sounds', () => {
    const { store, calls, renders, run } = setup();
    run(envelope(8, build(str(4, 'v1'), str(5, 'ali'), me({}), message(18, str(1, 'u2')))));
    expect(store.get()?.username).toBe('ali');
    expect(renders).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(['voice 2 true', 'microphone true', 'sounds']);
  });

  it.each([
    [{ mute: true }, false],
    [{ deaf: true }, false],
    [{}, true],
  ])('sets the microphone tracks from my flags %j', (flags, enabled) => {
    const { consumers, run } = setup();
    run(envelope(8, build(str(4, 'v1'), me(flags))));
    expect(consumers.microphone).toHaveBeenCalledWith(enabled);
  });

  it('leaves the microphone alone when I am not among the participants', () => {
    const { consumers, run } = setup();
    run(envelope(8, build(message(18, str(1, 'u2')))));
    expect(consumers.voice).toHaveBeenCalledWith([expect.objectContaining({ userId: 'u2' })], false);
    expect(consumers.microphone).not.toHaveBeenCalled();
  });

  it('replaces the snapshot whole with each push', () => {
    const { store, run } = setup();
    run(envelope(8, build(str(5, 'ali'), varint(16, true))));
    run(envelope(8, build(varint(2, true))));
    expect(store.get()).toMatchObject({ username: '', isAuthenticated: false, isConnected: true });
  });

  it('neither renders nor plays sounds for a snapshot with the same bytes, yet lets the voice engine retry', () => {
    const { store, calls, renders, run } = setup();
    const bytes = envelope(8, build(str(4, 'v1'), str(5, 'ali'), me({})));
    run(bytes);
    const first = store.get();
    calls.length = 0;
    run(bytes.slice());
    expect(store.get()).toBe(first);
    expect(renders).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(['voice 1 true', 'microphone true']);
  });

  it('renders a changed snapshot after an unchanged one', () => {
    const { store, renders, run } = setup();
    run(envelope(8, build(str(5, 'ali'))));
    run(envelope(8, build(str(5, 'ali'))));
    run(envelope(8, build(str(5, 'veli'))));
    expect(renders).toHaveBeenCalledTimes(2);
    expect(store.get()?.username).toBe('veli');
  });

  it('decodes again after a snapshot was set directly', () => {
    const { store, run } = setup();
    const bytes = envelope(8, build(str(5, 'ali')));
    run(bytes);
    store.set({ ...store.get()!, username: 'elle' });
    run(bytes);
    expect(store.get()?.username).toBe('ali');
  });

  it('keeps going when a consumer throws', () => {
    const { store, consumers, run } = setup();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    consumers.voice = () => {
      throw new Error('no audio');
    };
    run(envelope(8, build(str(5, 'ali'))));
    expect(store.get()?.username).toBe('ali');
    expect(consumers.sounds).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalled();
  });
});
