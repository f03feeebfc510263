import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { prefKeys } from '../prefs';
import type { Efekt } from './differences';
import { FakeAudioContext, FakeOfflineContext } from './fake-audio';
import { createSoundEffects, type DiagnosticEntry } from './player';
import { REST_AFTER_MS } from './rest';
import { snapshot, type Shot } from './test-snapshots';
import { createEffectGraph, playRecipe, type EffectAudioContext } from './synth';

/** A fake context that can also choose its output device. */
class SinkContext extends FakeAudioContext {
  readonly sinks: string[] = [];
  sinkError: Error | null = null;
  setSinkId(id: string) {
    this.sinks.push(id);
    return this.sinkError ? Promise.reject(this.sinkError) : Promise.resolve();
  }
}

let log: DiagnosticEntry[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  log = [];
  (globalThis as { efektGunlugu?: unknown }).efektGunlugu = log;
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { efektGunlugu?: unknown }).efektGunlugu;
});

/** `random` is the impulse's noise; null leaves the page's own. */
function setup(make: () => FakeAudioContext = () => new FakeAudioContext(), random: (() => number) | null = () => 0.5) {
  const contexts: FakeAudioContext[] = [];
  const gestures = new EventTarget();
  const createContext = vi.fn((): EffectAudioContext => {
    const context = make();
    contexts.push(context);
    return context.asContext();
  });
  // Steps waiting for the page's next paint, run by paint().
  const frames: Array<() => void> = [];
  const afterPaint = vi.fn((step: () => void) => void frames.push(step));
  const paint = () => frames.splice(0).forEach((step) => step());
  // Steps waiting for the page to be idle, run by idle().
  const idleSteps: Array<() => void> = [];
  const idle = () => idleSteps.splice(0).forEach((step) => step());
  const renders: FakeOfflineContext[] = [];
  let failRenders: Error | null = null;
  // Renders, in the order they start (a context made only to schedule voices on is not one).
  const createOfflineContext = (channels: number, length: number, sampleRate: number) => {
    const context = new FakeOfflineContext(channels, length, sampleRate);
    context.renderError = failRenders;
    const render = context.startRendering.bind(context);
    context.startRendering = () => {
      renders.push(context);
      return render();
    };
    return context.asOffline();
  };
  const effects = createSoundEffects({
    createContext,
    gestures,
    random: random ?? undefined,
    afterPaint,
    createOfflineContext,
    whenIdle: (step) => void idleSteps.push(step),
  });
  /** Snapshots handed over before the page paints. */
  const arrive = (...shots: Shot[]) => shots.forEach((s) => effects.onSnapshot(snapshot(s)));
  /** Snapshots handed over, then the page paints. */
  const push = (...shots: Shot[]) => {
    arrive(...shots);
    paint();
  };
  /** Voices scheduled so far, by start time. */
  const starts = () => contexts.flatMap((c) => c.voices().map((v) => v.start));
  /** Runs the idle steps and lets the renders they start finish. */
  const renderIdle = async () => {
    idle();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const failRendersWith = (error: Error) => void (failRenders = error);
  return {
    effects,
    push,
    arrive,
    paint,
    afterPaint,
    contexts,
    createContext,
    gestures,
    starts,
    renders,
    renderIdle,
    failRendersWith,
  };
}

const logged = () => log.map((e) => e.olay);
/** Lets settled promises' callbacks run (a resume changes the state only then). */
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('what plays', () => {
  it('plays nothing for the first snapshot or while signed out', () => {
    const { push, createContext } = setup();
    push({ messages: ['1', '2', '3'] });
    push({ signedIn: false }, { signedIn: false, room: '' }, { room: 'v2' });
    expect(log).toEqual([]);
    expect(createContext).not.toHaveBeenCalled();
  });

  it('plays the picked effect on a graph built once, starting 30 ms ahead', () => {
    const { push, contexts } = setup();
    push({ room: '', me: null, others: [] }, {});
    expect(logged()).toEqual(['sesKatildim']);
    expect(contexts).toHaveLength(1);
    const context = contexts[0]!;
    expect(context.voices().map((v) => [v.type, v.start])).toEqual([
      ['sawtooth', 0.03],
      ['sawtooth', 0.16],
    ]);

    context.currentTime = 5;
    push({ me: { mute: true } });
    expect(logged()).toEqual(['sesKatildim', 'susturdum']);
    expect(contexts).toHaveLength(1);
    expect(context.voices().slice(2).map((v) => v.start)).toEqual([5.03, 5.065]);
  });

  it('logs each effect with whether it played and when', () => {
    const { push } = setup();
    push({}, { others: ['u2', 'u3'] });
    vi.setSystemTime(1_700_000_000_500);
    window.localStorage.setItem(prefKeys.efektler, '0');
    push({});
    expect(log).toEqual([
      { olay: 'biriGirdi', caldi: true, zaman: 1_700_000_000_000 },
      { olay: 'biriCikti', caldi: false, zaman: 1_700_000_000_500 },
    ]);
  });

  it('plays without a diagnostic log on the page', () => {
    delete (globalThis as { efektGunlugu?: unknown }).efektGunlugu;
    const { push, starts } = setup();
    push({}, { me: { deaf: true } });
    expect(starts()).toHaveLength(3);
  });
});

describe('when the audio work runs', () => {
  // The same effects played straight onto a fresh graph, for comparison.
  function voicesOf(effects: readonly Efekt[]) {
    const context = new FakeAudioContext();
    const graph = createEffectGraph(context.asContext(), () => 0.5);
    for (const effect of effects) playRecipe(graph, effect, 0.03);
    return context.voices();
  }

  it('the snapshot handler leaves building the graph to after the paint, then plays once', () => {
    const { arrive, paint, afterPaint, createContext, contexts } = setup();
    arrive({}, { messages: ['1', '2', '3'], seq: 2 });
    expect(logged()).toEqual(['yeniMesaj']);
    expect(createContext).not.toHaveBeenCalled();
    expect(afterPaint).toHaveBeenCalledTimes(1);

    paint();
    expect(createContext).toHaveBeenCalledTimes(1);
    expect(contexts[0]!.voices()).toEqual(voicesOf(['yeniMesaj']));
    paint();
    expect(contexts[0]!.voices()).toHaveLength(1);
  });

  it('effects found before the paint all play after it, in order, on one graph', () => {
    const { arrive, paint, afterPaint, contexts } = setup();
    arrive({ room: '', me: null, others: [] }, {}, { me: { mute: true } }, { me: { mute: true }, others: ['u2', 'u3'] });
    expect(logged()).toEqual(['sesKatildim', 'susturdum', 'biriGirdi']);
    expect(afterPaint).toHaveBeenCalledTimes(1);
    paint();
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.voices()).toEqual(voicesOf(['sesKatildim', 'susturdum', 'biriGirdi']));
  });

  it('a graph prepared ahead plays after the paint too, without being built again', () => {
    const { effects, arrive, paint, afterPaint, contexts } = setup();
    effects.prepare();
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.voices()).toEqual([]);
    arrive({}, { me: { mute: true } });
    expect(afterPaint).toHaveBeenCalledTimes(1);
    expect(contexts[0]!.voices()).toEqual([]);
    paint();
    expect(contexts[0]!.voices()).toEqual(voicesOf(['susturdum']));
    arrive({ me: { mute: true } }, {});
    paint();
    expect(contexts[0]!.voices()).toEqual(voicesOf(['susturdum', 'sesiActim']));
    effects.prepare();
    expect(contexts).toHaveLength(1);
  });

  it('nothing is prepared while effects are off', () => {
    window.localStorage.setItem(prefKeys.efektler, '0');
    const { effects, createContext } = setup();
    effects.prepare();
    expect(createContext).not.toHaveBeenCalled();
  });

  it('a failed preparation is logged and the next sound tries again', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let attempt = 0;
    const { effects, push, contexts } = setup(() => {
      attempt += 1;
      if (attempt === 1) throw new Error('no audio');
      return new FakeAudioContext();
    });
    effects.prepare();
    expect(error).toHaveBeenCalledWith('[efekt] calinamadi:', new Error('no audio'));
    push({}, { me: { mute: true } });
    expect(contexts[0]!.voices()).toEqual(voicesOf(['susturdum']));
  });
});

describe('connection effects', () => {
  it('a drop shorter than 800 ms plays nothing either way', () => {
    const { push, createContext } = setup();
    push({}, { connected: false });
    vi.advanceTimersByTime(799);
    push({});
    vi.advanceTimersByTime(5000);
    expect(log).toEqual([]);
    expect(createContext).not.toHaveBeenCalled();
  });

  it('a longer drop is announced after 800 ms and its recovery too', () => {
    const { push, paint, starts } = setup();
    push({}, { connected: false });
    vi.advanceTimersByTime(799);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(logged()).toEqual(['baglantiKoptu']);
    paint();
    expect(starts()).toHaveLength(5);
    vi.advanceTimersByTime(10_000);
    push({});
    expect(logged()).toEqual(['baglantiKoptu', 'yenidenBaglandi']);
    // The next recovery, of a drop never seen (signed out meanwhile), is silent.
    push({ signedIn: false, connected: false }, { connected: false }, {});
    expect(logged()).toEqual(['baglantiKoptu', 'yenidenBaglandi']);
  });

  it('a recovery is silent when the drop was never seen', () => {
    const { push } = setup();
    push({ connected: false }, {});
    expect(log).toEqual([]);
  });

  it('a drop announced while effects are off still makes its recovery count', () => {
    const { push, createContext } = setup();
    window.localStorage.setItem(prefKeys.efektler, '0');
    push({}, { connected: false });
    vi.advanceTimersByTime(800);
    window.localStorage.setItem(prefKeys.efektler, '1');
    push({});
    expect(log).toEqual([
      expect.objectContaining({ olay: 'baglantiKoptu', caldi: false }),
      expect.objectContaining({ olay: 'yenidenBaglandi', caldi: true }),
    ]);
    expect(createContext).toHaveBeenCalledTimes(1);
  });
});

describe('new-message sounds', () => {
  it('play at most once per second', () => {
    const { push } = setup();
    push({ messages: ['1'] }, { messages: ['1', '2'], seq: 2 });
    vi.advanceTimersByTime(500);
    push({ messages: ['1', '2', '3'], seq: 3 });
    vi.advanceTimersByTime(499);
    push({ messages: ['1', '2', '3', '4'], seq: 4 });
    vi.advanceTimersByTime(1);
    push({ messages: ['1', '2', '3', '4', '5', '6', '7'], seq: 7 });
    expect(log.map((e) => [e.olay, e.zaman - 1_700_000_000_000])).toEqual([
      ['yeniMesaj', 0],
      ['yeniMesaj', 1000],
    ]);
  });

  it('never play for my own messages', () => {
    const { push } = setup();
    push({}, { messages: ['1', '2', '3*'], seq: 2 }, { messages: ['1', '2', '3*', '4*'], seq: 3 });
    expect(log).toEqual([]);
  });
});

describe('preferences', () => {
  it('with effects off nothing is built, and turning them on replays no old difference', () => {
    window.localStorage.setItem(prefKeys.efektler, '0');
    const { push, createContext } = setup();
    push({}, { me: { mute: true } });
    expect(log).toEqual([{ olay: 'susturdum', caldi: false, zaman: 1_700_000_000_000 }]);
    expect(createContext).not.toHaveBeenCalled();
    window.localStorage.setItem(prefKeys.efektler, '1');
    push({ me: { mute: true } });
    expect(log).toHaveLength(1);
    expect(createContext).not.toHaveBeenCalled();
  });

  it.each([
    [null, 0.5],
    ['30', 0.3],
    ['0', 0],
    ['250', 1],
  ])('the stored volume %j sets the master gain to %j', (stored, gain) => {
    if (stored !== null) window.localStorage.setItem(prefKeys.efektDuzeyi, stored);
    const { push, contexts } = setup();
    push({}, { me: { video: true } });
    expect(contexts[0]!.master().gain.value).toBe(gain);
  });

  it('re-applies volume and output device on request, once the graph exists', () => {
    const { effects, push, contexts, createContext } = setup(() => new SinkContext());
    effects.reapplyOutput();
    expect(createContext).not.toHaveBeenCalled();

    window.localStorage.setItem(prefKeys.cikis, 'kulaklik');
    push({}, { me: { video: true } });
    const context = contexts[0] as SinkContext;
    expect(context.sinks).toEqual(['kulaklik']);

    window.localStorage.setItem(prefKeys.efektDuzeyi, '80');
    window.localStorage.setItem(prefKeys.cikis, '');
    effects.reapplyOutput();
    expect(context.master().gain.value).toBe(0.8);
    expect(context.sinks).toEqual(['kulaklik', '']);
  });

  it('logs a refused output device and still plays', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { push, contexts } = setup(() => {
      const context = new SinkContext();
      context.sinkError = new Error('no such device');
      return context;
    });
    push({}, { me: { video: true } });
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('[efekt] cikis cihazi uygulanamadi:', new Error('no such device')),
    );
    expect(contexts[0]!.voices()).toHaveLength(2);
  });
});

describe('test effect', () => {
  it('plays the join sound at the stored volume and output even with effects off, unlogged', () => {
    window.localStorage.setItem(prefKeys.efektler, '0');
    window.localStorage.setItem(prefKeys.efektDuzeyi, '20');
    window.localStorage.setItem(prefKeys.cikis, 'hoparlor-2');
    const { effects, contexts } = setup(() => new SinkContext());
    effects.playTest();
    const context = contexts[0] as SinkContext;
    expect(context.voices().map((v) => v.start)).toEqual([0.03, 0.16]);
    expect(context.master().gain.value).toBe(0.2);
    expect(context.sinks).toEqual(['hoparlor-2']);
    expect(log).toEqual([]);
  });

  it('applies a changed volume first when the graph already exists', () => {
    const { effects, contexts } = setup();
    effects.playTest();
    window.localStorage.setItem(prefKeys.efektDuzeyi, '70');
    effects.playTest();
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.master().gain.value).toBe(0.7);
    expect(contexts[0]!.voices()).toHaveLength(4);
  });
});

/** The leave sound starts 30 ms ahead and lasts 160 ms; the reverb rings 1.8 s more. */
const LEAVE_ENDS_MS = 30 + 160 + 1800;

describe('effects rendered ahead', () => {
  it('play live the first time, render when the page is idle, then play from the buffer with no voices built', async () => {
    const { push, contexts, renders, renderIdle } = setup(() => new FakeAudioContext(44100));
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    expect(context.voices().map((v) => v.start)).toEqual([0.03, 0.065]);
    expect(renders).toHaveLength(0);

    await renderIdle();
    expect(renders.map((r) => [r.sampleRate, r.renderedImpulse])).toEqual([[44100, context.reverb().buffer]]);
    // The clock moves by whole quanta of 128 frames.
    context.currentTime = (689 * 128) / 44100;
    push({ me: {} }, { me: { mute: true } });
    // The unmute ticks play live (their first time); the mute plays its render.
    expect(context.voices().map((v) => Math.round(v.start! * 1000))).toEqual([30, 65, 2030, 2065, 2100]);
    // The voices start 30 ms (1,323 frames: 10 quanta and 43) after the clock,
    // in the render too, which starts 10 quanta after the clock.
    const [source] = context.bufferSources();
    expect(source!.buffer).toBe(renders[0]!.rendered);
    expect(source!.startAt! * 44100).toBeCloseTo(699 * 128, 6);
    expect(logged()).toEqual(['susturdum', 'sesiActim', 'susturdum']);
  });

  it('a graph built ahead renders the message sound when the page is idle: the first message from others plays from its buffer', async () => {
    const { effects, push, contexts, renders, renderIdle } = setup(() => new FakeAudioContext(44100));
    effects.prepare();
    expect(renders).toEqual([]);
    await renderIdle();
    const context = contexts[0]!;
    expect(renders.map((r) => [r.sampleRate, r.renderedImpulse])).toEqual([[44100, context.reverb().buffer]]);
    // Its one voice starts where live starts fall: 30 ms (1,323 frames) after
    // a clock on a quantum's edge is 10 quanta and 43 frames.
    expect(renders[0]!.voices().map((v) => [v.type, Math.round(v.start! * 44100)])).toEqual([['sine', 43]]);

    context.currentTime = (689 * 128) / 44100;
    push({}, { messages: ['1', '2', '3'], seq: 2 });
    expect(logged()).toEqual(['yeniMesaj']);
    expect(context.voices()).toEqual([]);
    const [source] = context.bufferSources();
    expect(source!.buffer).toBe(renders[0]!.rendered);
    expect(source!.startAt! * 44100).toBeCloseTo(699 * 128, 6);
    // A graph built by a sound instead plays that sound live and renders nothing more ahead.
    await renderIdle();
    expect(renders).toHaveLength(1);
  });

  it('after a voice room, the next graph plays the message sound from a packed copy of the render made ahead, rendering nothing', async () => {
    const { effects, push, contexts, renders, renderIdle } = setup();
    effects.prepare();
    await renderIdle();
    expect(renders).toHaveLength(1);
    push({ room: '', me: null, others: [] }, {});
    push({ room: '', me: null, others: [], messages: [], seq: 0 });
    expect(logged()).toEqual(['sesKatildim', 'sesAyrildim']);
    await renderIdle();
    expect(contexts).toHaveLength(2);
    await renderIdle();
    expect(renders).toHaveLength(1);

    push({ room: '', me: null, others: [], messages: ['1', '2', '3'], seq: 2 });
    expect(logged().at(-1)).toBe('yeniMesaj');
    const next = contexts[1]!;
    expect(next.voices()).toEqual([]);
    expect(next.bufferSources()).toHaveLength(1);
    await renderIdle();
    expect(renders).toHaveLength(1);
  });

  it('after a voice room, the graph is retired: its context closes once the leave sound has ended, and a new one is built when the page is idle', async () => {
    const { push, contexts, renders, renderIdle } = setup();
    push({ room: '', me: null, others: [] }, {});
    await renderIdle();
    push({ me: { mute: true } });
    await renderIdle();
    expect(renders).toHaveLength(2);
    const first = contexts[0]!;
    // The room's sounds have ended and the context rests.
    vi.advanceTimersByTime(5000);
    first.currentTime = 3;
    push({ room: '', me: null, others: [], messages: [], seq: 0 });
    await settle();
    expect(logged().at(-1)).toBe('sesAyrildim');
    // The leave sound plays through its tail on the old graph, which then closes instead of resting.
    vi.advanceTimersByTime(LEAVE_ENDS_MS + REST_AFTER_MS - 20);
    expect(first.state).toBe('running');
    vi.advanceTimersByTime(40);
    expect([first.state, first.suspendCalls]).toEqual(['closed', 1]);

    // When the page is idle the next graph is built; the leave sound's render is dropped with the old one.
    expect(contexts).toHaveLength(1);
    await renderIdle();
    expect(contexts).toHaveLength(2);
    expect(renders).toHaveLength(2);

    // The next room plays on the new graph: the join from a packed copy of
    // its render on the old one, with no voice built and no render; the
    // mute live first, then from a new render (after the message sound's,
    // which the graph built ahead asked for first).
    const next = contexts[1]!;
    push({ messages: [], seq: 0 }, { me: { mute: true }, messages: [], seq: 0 });
    expect(logged().slice(-2)).toEqual(['sesKatildim', 'susturdum']);
    expect(next.bufferSources()).toHaveLength(1);
    expect(next.voices().map((v) => v.type)).toEqual(['sine', 'sine']);
    await renderIdle();
    expect(renders).toHaveLength(4);
    push({ me: {}, messages: [], seq: 0 }, { me: { mute: true }, messages: [], seq: 0 });
    expect(next.bufferSources().map((s) => s.buffer)).toContain(renders[3]!.rendered);
  });

  it("gives every graph of the page the same impulse, and another page's graph another", () => {
    const page = setup(undefined, null);
    page.push({ room: '', me: null, others: [] }, {});
    page.push({ room: '', me: null, others: [], messages: [], seq: 0 });
    page.push({ room: '', me: null, others: [], messages: ['1'], seq: 1 });
    const other = setup(undefined, null);
    other.push({ room: '', me: null, others: [] }, {});
    const [first, next, elsewhere] = [...page.contexts, ...other.contexts].map((c) => c.reverb().buffer!.data);
    // Samples that differ from the first graph's, per channel (counted: a diff of 80,000 samples takes long to print).
    const differing = (data: Float32Array[]) => data.map((channel, c) => channel.filter((v, i) => v !== first![c]![i]).length);
    expect(first![0]!.some((v) => v !== 0)).toBe(true);
    expect(differing(next!)).toEqual([0, 0]);
    expect(differing(elsewhere!).every((n) => n > 0)).toBe(true);
  });

  it('a sound before the next graph is built builds it then; the old context still closes after its sounds', () => {
    const { push, contexts } = setup();
    push({ room: '', me: null, others: [] }, {});
    push({ room: '', me: null, others: [], messages: [], seq: 0 });
    push({ room: '', me: null, others: [], messages: ['1'], seq: 1 });
    expect(contexts).toHaveLength(2);
    expect(contexts[1]!.voices().length).toBeGreaterThan(0);
    vi.advanceTimersByTime(5000);
    expect([contexts[0]!.state, contexts[1]!.state]).toEqual(['closed', 'suspended']);
  });

  it('a failed render is logged and the effect keeps its live voices', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { push, contexts, renderIdle, failRendersWith } = setup();
    failRendersWith(new Error('render refused'));
    push({}, { me: { mute: true } });
    await renderIdle();
    expect(error).toHaveBeenCalledWith('[efekt] hazirlanamadi:', new Error('render refused'));
    push({ me: {} }, { me: { mute: true } });
    expect(contexts[0]!.voices()).toHaveLength(7);
    expect(contexts[0]!.bufferSources()).toEqual([]);
  });
});

describe('the context rests between sounds', () => {
  // The mute ticks start 30 ms ahead and last 65 ms; the reverb rings 1.8 s more.
  const MUTE_ENDS_MS = 30 + 65 + 1800;

  it('is suspended once the last tail has ended and the quiet time passed, and resumed for the next sound', async () => {
    const { push, contexts } = setup();
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    vi.advanceTimersByTime(MUTE_ENDS_MS + REST_AFTER_MS - 20);
    expect(context.suspendCalls).toBe(0);
    vi.advanceTimersByTime(40);
    expect([context.suspendCalls, context.state]).toEqual([1, 'suspended']);

    // Context time stands still while suspended: the sound starts once it runs again.
    context.currentTime = 1.5;
    push({ me: {} });
    expect(context.resumeCalls).toBe(1);
    expect(context.voices().map((v) => Math.round(v.start! * 1000))).toEqual([30, 65, 1530, 1565, 1600]);
    await settle();
    expect(context.state).toBe('running');
    vi.advanceTimersByTime(30 + 100 + 1800 + REST_AFTER_MS + 20);
    expect(context.suspendCalls).toBe(2);
  });

  it('counts the tail from when a slow resume settles, so the rest never cuts it', async () => {
    const { push, contexts } = setup();
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    vi.advanceTimersByTime(MUTE_ENDS_MS + REST_AFTER_MS + 20);
    expect(context.suspendCalls).toBe(1);

    context.holdResumes = true;
    push({ me: {} });
    // The context's clock stands still for the whole second the resume takes.
    vi.advanceTimersByTime(1000);
    context.heldResume!();
    await settle();
    expect(context.state).toBe('running');
    // The unmute ticks end 130 ms after the clock runs again and the reverb rings 1.8 s more.
    vi.advanceTimersByTime(30 + 100 + 1800 + REST_AFTER_MS - 20);
    expect(context.suspendCalls).toBe(1);
    vi.advanceTimersByTime(40);
    expect(context.suspendCalls).toBe(2);
  });

  it('rests within a second of a lone sound ending: silence costs the audio threads as much as sound', () => {
    const { push, contexts } = setup();
    push({}, { me: { mute: true } });
    vi.advanceTimersByTime(MUTE_ENDS_MS + 1000);
    expect([contexts[0]!.suspendCalls, contexts[0]!.state]).toEqual([1, 'suspended']);
  });

  it('is resumed once for sounds that come while it resumes, with no wait for a press', async () => {
    const { push, contexts, gestures } = setup();
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    vi.advanceTimersByTime(MUTE_ENDS_MS + REST_AFTER_MS + 20);
    push({ me: {} }, { me: { mute: true } });
    expect(context.state).toBe('suspended');
    push({ me: {} });
    expect(context.voices()).toHaveLength(2 + 3 + 2 + 3);
    await settle();
    gestures.dispatchEvent(new Event('pointerdown'));
    expect([context.resumeCalls, context.state]).toEqual([1, 'running']);
  });

  it('stays running while sounds follow each other, counting from the last tail', () => {
    const { push, contexts } = setup();
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    vi.advanceTimersByTime(2000);
    context.currentTime = 2;
    push({ me: {} });
    // The unmute ticks last 100 ms.
    vi.advanceTimersByTime(30 + 100 + 1800 + REST_AFTER_MS - 20);
    expect(context.suspendCalls).toBe(0);
    vi.advanceTimersByTime(40);
    expect(context.suspendCalls).toBe(1);
    expect(context.resumeCalls).toBe(0);
  });

  it('a context built ahead rests until the first sound', async () => {
    const { effects, push, contexts } = setup();
    effects.prepare();
    const context = contexts[0]!;
    vi.advanceTimersByTime(REST_AFTER_MS + 20);
    expect([context.suspendCalls, context.state]).toEqual([1, 'suspended']);
    push({}, { me: { mute: true } });
    expect(context.voices()).toHaveLength(2);
    await settle();
    expect([context.resumeCalls, context.state]).toEqual([1, 'running']);
  });
});

describe('a context the webview keeps suspended', () => {
  const held = () => {
    const context = new FakeAudioContext();
    context.state = 'suspended';
    context.startsOnResume = false;
    return context;
  };

  it('is resumed at once and again at the next pointer press only', () => {
    const { push, contexts, gestures } = setup(held);
    push({}, { me: { mute: true } }, { me: {} });
    const context = contexts[0]!;
    expect(context.resumeCalls).toBe(2);
    gestures.dispatchEvent(new Event('pointerdown'));
    expect(context.resumeCalls).toBe(3);
    gestures.dispatchEvent(new Event('pointerdown'));
    expect(context.resumeCalls).toBe(3);
  });

  it('is not suspended while held, and rests once the press has started it', async () => {
    const { push, contexts, gestures } = setup(held);
    push({}, { me: { mute: true } });
    const context = contexts[0]!;
    vi.advanceTimersByTime(60_000);
    expect(context.suspendCalls).toBe(0);

    context.startsOnResume = true;
    gestures.dispatchEvent(new Event('pointerdown'));
    await settle();
    expect(context.state).toBe('running');
    vi.advanceTimersByTime(REST_AFTER_MS + 20);
    expect([context.suspendCalls, context.state]).toEqual([1, 'suspended']);
  });
});

describe('failures', () => {
  it('are logged and the next effect tries again', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let attempt = 0;
    const { push, contexts } = setup(() => {
      attempt += 1;
      if (attempt === 1) throw new Error('no audio');
      return new FakeAudioContext();
    });
    push({}, { me: { mute: true } });
    expect(error).toHaveBeenCalledWith('[efekt] calinamadi:', new Error('no audio'));
    push({ me: {} });
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.voices()).toHaveLength(3);

    contexts[0]!.failNextNode = true;
    push({ me: { mute: true } });
    expect(error).toHaveBeenCalledWith('[efekt] calinamadi:', new Error('node refused'));
    push({ me: {} });
    expect(contexts[0]!.voices()).toHaveLength(6);
    const played: Efekt[] = logged();
    expect(played).toEqual(['susturdum', 'sesiActim', 'susturdum', 'sesiActim']);
  });
});
