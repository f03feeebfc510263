import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioEnv } from './env';
import { FakeAudioContext, FakePeerConnection, FakeSender, FakeStream, FakeTrack, loggedTexts, recordingLog } from './fakes';
import { LocalAudio, MICROPHONE_RETRY_MS } from './microphone';
import { CONTEXT_START_LIMIT_MS } from './noise';
import { FLUSH_MS } from './spare-noise-context';

function setup(options: { device?: string; noise?: boolean; ice?: () => Promise<string>; refuseSink?: boolean } = {}) {
  const log = recordingLog();
  const contexts: FakeAudioContext[] = [];
  const requests: MediaStreamConstraints[] = [];
  const focus = new Set<() => void>();
  let refuse: (constraints: MediaStreamConstraints) => Error | null = () => null;
  let failWorklet = false;
  let stuckContext = false;
  const opened: FakeStream[] = [];
  const nodes: Array<{ context: AudioContext; options: unknown; targets: unknown[]; port: { messages: unknown[]; postMessage(m: unknown): void } }> = [];
  const state = { device: options.device ?? '', noise: options.noise ?? true };
  const env: AudioEnv = {
    getUserMedia: async (constraints) => {
      requests.push(constraints);
      const error = refuse(constraints);
      if (error) throw error;
      const stream = new FakeStream([new FakeTrack('audio', `cihaz-${opened.length}`)]);
      opened.push(stream);
      return stream as unknown as MediaStream;
    },
    createAudioContext: (o) => {
      // An older webview that knows the sink option but refuses "none".
      if (options.refuseSink && o?.sinkId !== undefined) throw new DOMException('sinkId', 'NotSupportedError');
      const context = new FakeAudioContext(o);
      context.failModule = failWorklet;
      context.stuck = stuckContext;
      contexts.push(context);
      return context as unknown as AudioContext;
    },
    loadNoiseBuild: async () => new ArrayBuffer(4),
    workletUrl: '/assets/workletProcessor-test.js',
    createNoiseNode: (context, wasmBinary) => {
      const node = {
        context,
        options: { maxChannels: 1, wasmBinary },
        targets: [] as unknown[],
        port: { messages: [] as unknown[], postMessage: (m: unknown) => node.port.messages.push(m) },
        connect: (target: unknown) => node.targets.push(target),
        disconnect: () => (node.targets.length = 0),
      };
      nodes.push(node);
      return node as unknown as AudioWorkletNode;
    },
    fetchIceServers: options.ice ?? (async () => '{"ice_servers":[{"urls":"stun:127.0.0.1:3478"}]}'),
    onFocus: (listener) => {
      focus.add(listener);
      return () => focus.delete(listener);
    },
    inputDevice: () => state.device,
    noiseSuppression: () => state.noise,
    log,
  };
  const connections: FakePeerConnection[] = [];
  const replaced: MediaStream[] = [];
  const audio = new LocalAudio(env, { connections: () => connections as unknown as RTCPeerConnection[], streamReplaced: (s) => replaced.push(s) });
  return {
    audio, log, contexts, requests, focus, opened, nodes, state, connections, replaced,
    refuse: (rule: (c: MediaStreamConstraints) => Error | null) => {
      refuse = rule;
    },
    failWorklet: (on: boolean) => {
      failWorklet = on;
    },
    stuckContext: (on: boolean) => {
      stuckContext = on;
    },
    fireFocus: () => focus.forEach((l) => l()),
  };
}

const noMicrophone = () => new Error('NotFoundError');
/** The silent fallback's context: the one made without the pipeline's sample rate. */
const silentContext = (contexts: FakeAudioContext[]) => contexts.find((c) => c.options?.sampleRate === undefined);

describe('ICE list', () => {
  it.each([
    ['a list', async () => '{"ice_servers":[{"urls":"stun:a"},{"urls":"turn:b","username":"u","credential":"c"}]}', 2, false],
    ['no member', async () => '{}', 0, false],
    ['null reply', async () => 'null', 0, true],
    ['an array', async () => '[1]', 0, true],
    ['unparsable text', async () => 'ice', 0, true],
    ['a refused command', () => Promise.reject(new Error('sunucuya ulasilamadi')), 0, true],
  ])('%s', async (_name, ice, count, warned) => {
    const s = setup({ ice });
    const stream = await s.audio.ensureLocalStream();
    expect(stream).not.toBeNull();
    expect(s.audio.iceServers()).toHaveLength(count);
    expect(loggedTexts(s.log, 'warn').includes('[ses] ICE listesi alinamadi, host adaylariyla devam:')).toBe(warned);
    if (!warned) expect(loggedTexts(s.log, 'info')).toContain(`[ses] ICE sunucu sayisi: ${count}`);
  });
});

describe('opening the microphone', () => {
  it('concurrent callers share one acquisition', async () => {
    const s = setup();
    const [a, b] = await Promise.all([s.audio.ensureLocalStream(), s.audio.ensureLocalStream()]);
    expect(a).toBe(b);
    expect(s.requests).toHaveLength(1);
    expect(await s.audio.ensureLocalStream()).toBe(a);
  });

  it('opens the saved device exactly, with the constraints, behind the noise pipeline', async () => {
    const s = setup({ device: 'mik-7' });
    const stream = await s.audio.ensureLocalStream();
    expect(s.requests).toEqual([
      { audio: { deviceId: { exact: 'mik-7' }, noiseSuppression: false, echoCancellation: true, autoGainControl: true } },
    ]);
    const pipelineContext = s.contexts[0]!;
    expect(pipelineContext.options?.sampleRate).toBe(48000);
    expect(pipelineContext.modules).toEqual(['/assets/workletProcessor-test.js']);
    expect(s.nodes[0]?.options).toEqual({ maxChannels: 1, wasmBinary: expect.any(ArrayBuffer) });
    expect(stream).toBe(pipelineContext.destinations[0]?.stream);
    expect(s.audio.noisePipeline()?.ham).toBe(s.opened[0]);
  });

  it('falls back to the default device with a warning when the saved one is gone', async () => {
    const s = setup({ device: 'gitti' });
    s.refuse((c) => ((c.audio as MediaTrackConstraints).deviceId ? new Error('OverconstrainedError') : null));
    await s.audio.ensureLocalStream();
    expect(s.requests[1]).toEqual({ audio: { noiseSuppression: false, echoCancellation: true, autoGainControl: true } });
    expect(loggedTexts(s.log, 'warn')).toEqual(['[ses] kayitli mikrofon acilamadi, varsayilana dusuluyor:']);
    expect(s.audio.microphoneUnavailable()).toBe(false);
  });

  it.each([
    [true, [{ noiseSuppression: true, echoCancellation: true, autoGainControl: true }]],
    [false, []],
  ])('without the worklet the raw stream is used; switch %s asks the webview for its own suppression', async (noise, constraints) => {
    const s = setup({ noise });
    s.failWorklet(true);
    const stream = await s.audio.ensureLocalStream();
    expect(stream).toBe(s.opened[0]);
    expect(s.audio.noisePipeline()).toBeNull();
    expect(s.contexts[0]?.closed).toBe(true);
    expect(s.opened[0]?.tracks[0]?.constraints).toEqual(constraints);
    expect(loggedTexts(s.log, 'warn')).toContain('[ses] gurultu engelleme yuklenemedi, ham mikrofona dusuluyor:');
  });

  it('a context that never starts holds the session only for a bounded while, then the raw stream is used', async () => {
    vi.useFakeTimers();
    try {
      const s = setup();
      s.stuckContext(true);
      let stream: MediaStream | null = null;
      void s.audio.ensureLocalStream().then((opened) => (stream = opened));
      await vi.advanceTimersByTimeAsync(CONTEXT_START_LIMIT_MS - 100);
      expect(stream).toBeNull();
      await vi.advanceTimersByTimeAsync(200);
      expect(stream).toBe(s.opened[0]);
      expect(s.audio.noisePipeline()).toBeNull();
      expect(s.audio.microphoneUnavailable()).toBe(false);
      expect(s.contexts[0]?.closed).toBe(true);
      expect(loggedTexts(s.log, 'warn')).toContain('[ses] gurultu engelleme yuklenemedi, ham mikrofona dusuluyor:');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a refused webview suppression is ignored', async () => {
    const s = setup();
    s.failWorklet(true);
    const original = FakeTrack.prototype.applyConstraints;
    FakeTrack.prototype.applyConstraints = () => Promise.reject(new Error('hayir'));
    try {
      const stream = await s.audio.ensureLocalStream();
      expect(stream).toBe(s.opened[0]);
      expect(loggedTexts(s.log, 'error')).toEqual([]);
    } finally {
      FakeTrack.prototype.applyConstraints = original;
    }
  });
});

describe('no microphone', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives a silent stream, reports unavailable and retries every 3 s until it opens', async () => {
    const s = setup();
    s.refuse(noMicrophone);
    const states: boolean[] = [];
    s.audio.subscribeUnavailable((v) => states.push(v));
    const silent = await s.audio.ensureLocalStream();
    expect(silent).toBe(silentContext(s.contexts)?.destinations[0]?.stream);
    expect(states).toEqual([false, true]);
    expect(loggedTexts(s.log, 'error')).toEqual(['[ses] mikrofon alinamadi:']);
    // The pipeline's context started beside the first attempt rests until a microphone opens.
    await vi.advanceTimersByTimeAsync(0);
    const pipelineContext = s.contexts.find((c) => c !== silentContext(s.contexts))!;
    expect([pipelineContext.closed, pipelineContext.suspended]).toEqual([false, true]);

    await vi.advanceTimersByTimeAsync(MICROPHONE_RETRY_MS * 2);
    expect(s.requests).toHaveLength(3);
    // Retries start no pipeline context until a microphone has opened.
    expect(s.contexts).toHaveLength(2);
    expect(loggedTexts(s.log, 'info')).not.toContain('[ses] mikrofon yeniden denendi: acildi');

    // The peer sends the silent track; granting access swaps it in place.
    const pc = new FakePeerConnection({});
    const silentTrack = (silent as unknown as FakeStream).tracks[0]!;
    pc.senders.push(new FakeSender(silentTrack));
    s.connections.push(pc);
    s.refuse(() => null);
    await vi.advanceTimersByTimeAsync(MICROPHONE_RETRY_MS);
    const fresh = s.audio.localStream() as unknown as FakeStream;
    expect(fresh).toBe(pipelineContext.destinations[0]?.stream);
    expect(pipelineContext.suspended).toBe(false);
    expect(pc.senders[0]?.track).toBe(fresh.tracks[0]);
    expect(silentTrack.stopped).toBe(true);
    expect(silentContext(s.contexts)?.closed).toBe(true);
    expect(states).toEqual([false, true, false]);
    expect(loggedTexts(s.log, 'info')).toContain('[ses] mikrofon yeniden denendi: acildi');
    expect(s.replaced).toEqual([fresh]);

    // The loop is gone: no more requests, no focus listener.
    const count = s.requests.length;
    await vi.advanceTimersByTimeAsync(MICROPHONE_RETRY_MS * 3);
    expect(s.requests.length).toBe(count);
    expect(s.focus.size).toBe(0);
  });

  it('returning to the window retries at once, never two at a time', async () => {
    const s = setup();
    s.refuse(noMicrophone);
    await s.audio.ensureLocalStream();
    s.fireFocus();
    s.fireFocus();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.requests).toHaveLength(2);
  });

  it('the teardown stops the retry, closes the silent context and clears the state', async () => {
    const s = setup();
    s.refuse(noMicrophone);
    const states: boolean[] = [];
    s.audio.subscribeUnavailable((v) => states.push(v));
    await s.audio.ensureLocalStream();
    s.audio.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(states).toEqual([false, true, false]);
    expect(silentContext(s.contexts)?.closed).toBe(true);
    // The pipeline's context, started beside the first attempt, rests for the next room.
    expect(s.contexts.filter((c) => c !== silentContext(s.contexts)).map((c) => [c.closed, c.suspended])).toEqual([[false, true]]);
    await vi.advanceTimersByTimeAsync(MICROPHONE_RETRY_MS * 2);
    expect(s.requests).toHaveLength(1);
    expect(s.audio.localStream()).toBeNull();
  });
});

describe('re-acquiring', () => {
  it('a muted user stays muted on the new device; senders get the new track without renegotiation', async () => {
    const s = setup();
    const first = (await s.audio.ensureLocalStream()) as unknown as FakeStream;
    s.audio.setEnabled(false);
    const pc = new FakePeerConnection({});
    pc.senders.push(new FakeSender(first.tracks[0]!), new FakeSender(new FakeTrack('video')));
    s.connections.push(pc);
    s.state.device = 'yeni';
    await s.audio.reacquire();
    const next = s.audio.localStream() as unknown as FakeStream;
    expect(next).not.toBe(first);
    expect(next.tracks[0]?.enabled).toBe(false);
    expect(pc.senders[0]?.track).toBe(next.tracks[0]);
    expect(pc.senders[1]?.replaceTrack).not.toHaveBeenCalled();
    expect(pc.calls).toEqual([]);
    // The old pipeline's context is put aside with nothing connected; the new one runs beside it.
    expect(s.contexts).toHaveLength(2);
    expect(s.contexts[0]?.closed).toBe(false);
    expect(s.contexts[0]?.sources[0]?.targets).toEqual([]);
    expect(s.nodes[0]?.targets).toEqual([]);
    expect(next).toBe(s.contexts[1]?.destinations[0]?.stream);
    expect(s.opened[0]?.tracks[0]?.stopped).toBe(true);
    expect(await s.audio.ensureLocalStream()).toBe(next);
  });

  it('a device that fails to open rejects and leaves the current stream in use', async () => {
    const s = setup();
    const first = await s.audio.ensureLocalStream();
    s.refuse(noMicrophone);
    await expect(s.audio.reacquire()).rejects.toThrow('NotFoundError');
    expect(s.audio.localStream()).toBe(first);
    expect(s.audio.microphoneUnavailable()).toBe(false);
  });

  it('does nothing outside a session', async () => {
    const s = setup();
    await s.audio.reacquire();
    expect(s.requests).toEqual([]);
  });

  it('enabling and disabling touches every audio track of the local stream', async () => {
    const s = setup();
    const stream = (await s.audio.ensureLocalStream()) as unknown as FakeStream;
    s.audio.setEnabled(false);
    expect(stream.tracks.map((t) => t.enabled)).toEqual([false]);
    s.audio.setEnabled(true);
    expect(stream.tracks.map((t) => t.enabled)).toEqual([true]);
  });
});

describe('noise switch', () => {
  it('re-routes the source without changing the stream the peers receive', async () => {
    const s = setup({ noise: true });
    const stream = await s.audio.ensureLocalStream();
    const context = s.contexts[0]!;
    const source = context.sources[0]!;
    const [node] = s.nodes;
    const destination = context.destinations[0]!;
    const analyser = context.analysers[0]!;
    expect(source.targets).toEqual([node]);
    expect(node!.targets).toEqual([destination, analyser]);
    s.state.noise = false;
    s.audio.applyNoiseSetting();
    expect(source.targets).toEqual([destination, analyser]);
    expect(s.audio.noisePipeline()?.acik).toBe(false);
    s.audio.applyNoiseSetting();
    expect(source.targets).toEqual([destination, analyser]);
    s.state.noise = true;
    s.audio.applyNoiseSetting();
    expect(source.targets).toEqual([node]);
    expect(s.audio.localStream()).toBe(stream);
  });

  it('starts switched off when saved off', async () => {
    const s = setup({ noise: false });
    await s.audio.ensureLocalStream();
    expect(s.contexts[0]?.sources[0]?.targets).toEqual([s.contexts[0]?.destinations[0], s.contexts[0]?.analysers[0]]);
  });
});

describe('own level for the speaking indicator', () => {
  it('is read from what the peers get, in the pipeline\'s own context: a session runs no second one', async () => {
    const s = setup({ noise: true });
    const stream = await s.audio.ensureLocalStream();
    const meter = s.audio.levelMeter(stream!);
    expect(s.contexts).toHaveLength(1);
    const analyser = s.contexts[0]!.analysers[0]!;
    expect(analyser.fftSize).toBe(8192);
    analyser.level = 0.25;
    expect(meter.level()).toBeCloseTo(0.25);
    meter.close();
    expect(s.contexts[0]!.closed).toBe(false);
    expect(s.nodes[0]!.targets).toContain(analyser);
    s.audio.release();
    // Nothing feeds the analyser once the session has ended.
    expect(s.nodes[0]!.targets).toEqual([]);
    expect(s.contexts[0]!.sources[0]!.targets).toEqual([]);
  });

  it('a raw microphone without the pipeline is measured in a context of its own, closed with the meter', async () => {
    const s = setup({ noise: true });
    s.failWorklet(true);
    const stream = await s.audio.ensureLocalStream();
    expect(s.audio.noisePipeline()).toBeNull();
    const meter = s.audio.levelMeter(stream!);
    const own = s.contexts.at(-1)!;
    expect(own.analysers).toHaveLength(1);
    own.analysers[0]!.level = 0.1;
    expect(meter.level()).toBeCloseTo(0.1);
    meter.close();
    expect(own.closed).toBe(true);
  });
});

describe('contexts nothing is heard from', () => {
  type Setup = ReturnType<typeof setup>;
  it.each([
    ['the noise pipeline', async (s: Setup) => (await s.audio.ensureLocalStream(), s.contexts[0]), 48000],
    ['the silent fallback', async (s: Setup) => (s.refuse(noMicrophone), await s.audio.ensureLocalStream(), silentContext(s.contexts)), undefined],
    [
      'the level meter of a raw microphone',
      async (s: Setup) => {
        s.failWorklet(true);
        s.audio.levelMeter((await s.audio.ensureLocalStream())!);
        return s.contexts.at(-1);
      },
      undefined,
    ],
  ])('%s opens no output device and renders in 40 ms blocks', async (_name, made, sampleRate) => {
    const context = await made(setup());
    expect(context?.options).toEqual({ latencyHint: 0.04, sinkId: { type: 'none' }, ...(sampleRate ? { sampleRate } : {}) });
  });

  it('a webview that refuses the no-device sink still gets the noise pipeline, on its default output', async () => {
    const s = setup({ refuseSink: true });
    const stream = await s.audio.ensureLocalStream();
    expect(s.audio.noisePipeline()?.akis).toBe(stream);
    expect(s.contexts.map((c) => c.options)).toEqual([{ latencyHint: 0.04, sampleRate: 48000 }]);
    expect(loggedTexts(s.log, 'warn')).toEqual([]);
  });
});

describe('the stream the peers receive', () => {
  type Setup = ReturnType<typeof setup>;
  it.each([
    ['behind the noise pipeline', async (s: Setup) => (await s.audio.ensureLocalStream(), s.contexts[0])],
    ['the silent fallback', async (s: Setup) => (s.refuse(noMicrophone), await s.audio.ensureLocalStream(), silentContext(s.contexts))],
  ])('%s carries one channel', async (_name, made) => {
    const s = setup();
    const context = await made(s);
    expect(s.audio.localStream()).toBe(context?.destinations[0]?.stream);
    expect(context?.destinations.map((d) => d.channelCount)).toEqual([1]);
    s.audio.release();
  });
});

describe('teardown during acquisition', () => {
  it('a microphone that opens after the session ended is released, not kept', async () => {
    let release!: (v: string) => void;
    const s = setup({ ice: () => new Promise((r) => (release = r)) });
    const pending = s.audio.ensureLocalStream();
    s.audio.release();
    release('{}');
    expect(await pending).toBeNull();
    expect(s.opened.flatMap((stream) => stream.tracks).every((t) => t.stopped)).toBe(true);
    expect(s.contexts.flatMap((c) => c.destinations).flatMap((d) => d.stream.tracks).every((t) => t.stopped)).toBe(true);
    expect(s.nodes.every((n) => n.targets.length === 0)).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, FLUSH_MS + 20));
    expect(s.contexts.every((c) => c.closed || c.suspended)).toBe(true);
    expect(s.audio.localStream()).toBeNull();
  });
});

describe('joining quickly', () => {
  it('the ICE list, the microphone and the pipeline\'s context are all under way at once', async () => {
    let answer!: (v: string) => void;
    const s = setup({ ice: () => new Promise((r) => (answer = r)) });
    const pending = s.audio.ensureLocalStream();
    await Promise.resolve();
    expect(s.requests).toHaveLength(1);
    expect(s.contexts.map((c) => c.modules)).toEqual([['/assets/workletProcessor-test.js']]);
    answer('{"ice_servers":[{"urls":"stun:a"}]}');
    const stream = await pending;
    expect(stream).toBe(s.contexts[0]?.destinations[0]?.stream);
    // Connections are made after the stream resolves, so they get the list.
    expect(s.audio.iceServers()).toEqual([{ urls: 'stun:a' }]);
  });
});

describe('between rooms', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('the next room resumes the last room\'s context, with the worklet module and the suppressor made once', async () => {
    const s = setup({ noise: true });
    const first = (await s.audio.ensureLocalStream()) as unknown as FakeStream;
    s.audio.release();
    await vi.advanceTimersByTimeAsync(FLUSH_MS);
    const context = s.contexts[0]!;
    expect([context.closed, context.suspended]).toEqual([false, true]);
    expect(first.tracks[0]?.stopped).toBe(true);
    expect(s.opened[0]?.tracks[0]?.stopped).toBe(true);
    expect(s.nodes[0]?.port.messages).toEqual([]);

    const second = await s.audio.ensureLocalStream();
    expect(s.contexts).toHaveLength(1);
    expect(context.modules).toHaveLength(1);
    expect(s.nodes).toHaveLength(1);
    expect(context.suspended).toBe(false);
    // A new source, destination and analyser around the same suppressor.
    expect(second).toBe(context.destinations[1]?.stream);
    expect(second).not.toBe(first);
    expect(context.sources[1]?.targets).toEqual([s.nodes[0]]);
    expect(s.nodes[0]?.targets).toEqual([context.destinations[1], context.analysers[1]]);
    expect(context.sources[0]?.targets).toEqual([]);
  });

  it('the suppressor hears silence, not the room, until its context rests', async () => {
    const s = setup({ noise: true });
    await s.audio.ensureLocalStream();
    s.audio.release();
    const context = s.contexts[0]!;
    const silence = context.constantSources[0]!;
    expect(silence.offset.value).toBe(0);
    expect(silence.targets).toEqual([s.nodes[0]]);
    expect(silence.playing).toBe(true);
    await vi.advanceTimersByTimeAsync(FLUSH_MS - 1);
    expect(context.suspended).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(context.suspended).toBe(true);
    expect(silence.playing).toBe(false);
    expect(silence.targets).toEqual([]);
  });

  it('joining again before the context rests waits for it, then resumes it', async () => {
    const s = setup({ noise: true });
    await s.audio.ensureLocalStream();
    s.audio.release();
    let stream: MediaStream | null = null;
    void s.audio.ensureLocalStream().then((opened) => (stream = opened));
    await vi.advanceTimersByTimeAsync(FLUSH_MS / 2);
    expect(stream).toBeNull();
    await vi.advanceTimersByTimeAsync(FLUSH_MS);
    expect(stream).toBe(s.contexts[0]?.destinations[1]?.stream);
    expect(s.contexts).toHaveLength(1);
    expect(s.contexts[0]?.suspended).toBe(false);
  });

  it('a kept context that does not start again is closed and a new one made', async () => {
    const s = setup({ noise: true });
    await s.audio.ensureLocalStream();
    s.audio.release();
    await vi.advanceTimersByTimeAsync(FLUSH_MS);
    s.contexts[0]!.stuck = true;
    let stream: MediaStream | null = null;
    void s.audio.ensureLocalStream().then((opened) => (stream = opened));
    await vi.advanceTimersByTimeAsync(CONTEXT_START_LIMIT_MS);
    expect(s.contexts[0]?.closed).toBe(true);
    expect(s.nodes[0]?.port.messages).toEqual(['destroy']);
    expect(stream).toBe(s.contexts[1]?.destinations[0]?.stream);
    expect(s.audio.noisePipeline()).not.toBeNull();
  });

  it('one context is kept: one more, from a device change, is closed when its room ends', async () => {
    const s = setup({ noise: true });
    await s.audio.ensureLocalStream();
    s.state.device = 'yeni';
    await s.audio.reacquire();
    s.audio.release();
    await vi.advanceTimersByTimeAsync(FLUSH_MS);
    expect(s.contexts.map((c) => [c.closed, c.suspended])).toEqual([
      [false, true],
      [true, false],
    ]);
    expect(s.nodes.map((n) => n.port.messages)).toEqual([[], ['destroy']]);
    await s.audio.ensureLocalStream();
    expect(s.contexts).toHaveLength(2);
    expect(s.contexts[0]?.suspended).toBe(false);
  });
});
