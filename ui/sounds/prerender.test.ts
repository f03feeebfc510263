import { describe, expect, it, vi } from 'vitest';
import type { Efekt } from './differences';
import { FakeAudioContext, FakeOfflineContext } from './fake-audio';
import { createRenderedEffects, offsetInQuantum, type KeptEffects } from './prerender';
import { createEffectGraph, playRecipe } from './synth';

const RATE = 44100;
const IMPULSE_FRAMES = Math.floor(RATE * 1.8);

interface Setup {
  create?: Error;
  render?: Error;
  kept?: KeptEffects;
  /** What the renders hold. */
  samples?: (channel: number, frame: number) => number;
  rate?: number;
}

function setup(fail: Setup = {}) {
  const live = new FakeAudioContext(fail.rate ?? RATE);
  const graph = createEffectGraph(live.asContext(), () => 0.5);
  graph.master.gain.value = 0.4;
  const renders: FakeOfflineContext[] = [];
  const idleSteps: Array<() => void> = [];
  const effects = createRenderedEffects(graph, {
    createOfflineContext: (channels, length, sampleRate) => {
      if (fail.create) throw fail.create;
      const context = new FakeOfflineContext(channels, length, sampleRate);
      context.renderError = fail.render ?? null;
      context.samples = fail.samples ?? null;
      renders.push(context);
      return context.asOffline();
    },
    whenIdle: (step) => void idleSteps.push(step),
    kept: fail.kept,
  });
  /** Runs the idle steps: their renders start, their results are still to come. */
  const startIdleSteps = () => idleSteps.splice(0).forEach((step) => step());
  /** Runs the idle steps and lets the renders they started finish. */
  const idle = async () => {
    startIdleSteps();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { live, effects, renders, idle, startIdleSteps };
}

/** The effect's voices played on a fresh graph from t0, times to the nanosecond. */
function voicesAt(context: FakeAudioContext | Efekt, t0 = 0) {
  let played = context;
  if (typeof played === 'string') {
    const fresh = new FakeAudioContext(RATE);
    playRecipe(createEffectGraph(fresh.asContext(), () => 0.5), played, t0);
    played = fresh;
  }
  return JSON.parse(JSON.stringify(played.voices(), (_key, value: unknown) =>
    typeof value === 'number' ? Math.round(value * 1e9) / 1e9 : value,
  )) as unknown;
}

// A live start 30 ms after a clock at 2 s falls 51 frames into its quantum
// (2.03 s is frame 89,523 = 699 * 128 + 51): the render starts its voices there.
const T0 = 2.03;
const LEAD_FRAMES = 51;

describe('where a time falls within its render quantum', () => {
  it.each([
    [2.03, 44100, 51],
    [0.03, 48000, 32],
    [256 / 48000, 48000, 0],
    [1, 44100, 68],
  ])('%s s at %s Hz is %s frames in', (time, rate, frames) => {
    expect(offsetInQuantum(time, rate) * rate).toBeCloseTo(frames, 6);
  });
});

describe('an effect rendered ahead', () => {
  // How long each effect's voices last, from its first start to its last stop.
  it.each<[Efekt, number]>([
    ['yeniMesaj', 0.09],
    ['susturdum', 0.065],
    ['yayinBasladi', 0.4],
    ['baglantiKoptu', 0.79],
    ['yenidenBaglandi', 0.57],
  ])('%s is rendered at the live rate for %s s of voices plus the reverb tail, through the live impulse', async (effect, seconds) => {
    const { live, effects, renders, idle } = setup();
    const end = effects.play(effect, T0);
    expect(end).toBeCloseTo(T0 + seconds + 1.8, 9);
    expect(renders).toHaveLength(0);

    await idle();
    expect(renders).toHaveLength(1);
    const offline = renders[0]!;
    expect([offline.numberOfChannels, offline.sampleRate, offline.length]).toEqual([
      2,
      RATE,
      Math.ceil(LEAD_FRAMES + seconds * RATE - 1e-6) + IMPULSE_FRAMES,
    ]);
    expect(offline.renderedImpulse).toBe(live.reverb().buffer);
    // A finished render lets go of its prepared impulse at once.
    expect(offline.reverb().buffer).toBeNull();
    // The live master applies the volume; the render must not apply it again.
    expect(offline.master().gain.value).toBe(1);
    expect(voicesAt(offline)).toEqual(voicesAt(effect, LEAD_FRAMES / RATE));
    expect(offline.renderCalls).toBe(1);
  });

  it('plays from then on as one buffer into the live master, its voices where they would start live', async () => {
    const { live, effects, renders, idle } = setup();
    effects.play('yeniMesaj', T0);
    await idle();
    const oscillators = live.oscillators().length;

    // Later starts share the first one's place within a quantum.
    const end = effects.play('yeniMesaj', T0 + (10 * 128) / RATE);
    effects.play('yeniMesaj', T0 + (11 * 128) / RATE);
    expect(live.oscillators()).toHaveLength(oscillators);
    const sources = live.bufferSources();
    expect(sources.map((s) => [s.buffer, s.outputs])).toEqual([
      [renders[0]!.rendered, [live.master()]],
      [renders[0]!.rendered, [live.master()]],
    ]);
    // 699 quanta to the first start plus 10 and 11 more; the voices 51 frames in.
    expect(sources.map((s) => s.startAt! * RATE)).toEqual([expect.closeTo(709 * 128, 6), expect.closeTo(710 * 128, 6)]);
    expect(end * RATE).toBeCloseTo(709 * 128 + renders[0]!.length, 6);
    await idle();
    expect(renders).toHaveLength(1);
  });

  it('plays live again until its render is done, rendering it once', async () => {
    const { live, effects, renders, idle } = setup();
    effects.play('susturdum', 0.03);
    effects.play('susturdum', 1.03);
    expect(live.voices()).toHaveLength(4);
    await idle();
    expect(renders).toHaveLength(1);
    expect(live.bufferSources()).toEqual([]);
  });

  it.each<[string, { create?: Error; render?: Error }]>([
    ['cannot be created', { create: new Error('no offline audio') }],
    ['fails to render', { render: new Error('render refused') }],
  ])('when the offline context %s, the failure is logged and the effect keeps playing live', async (_name, fail) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { live, effects, idle } = setup(fail);
    effects.play('yeniMesaj', 0.03);
    await idle();
    expect(error).toHaveBeenCalledWith('[efekt] hazirlanamadi:', fail.create ?? fail.render);

    const end = effects.play('yeniMesaj', 3.03);
    expect(live.bufferSources()).toEqual([]);
    expect(live.voices().map((v) => v.start)).toEqual([0.03, 3.03]);
    expect(end).toBeCloseTo(3.03 + 0.09 + 1.8, 9);
    await idle();
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe('an effect rendered before its first play', () => {
  const rendered = (renders: FakeOfflineContext[]) => renders.filter((r) => r.renderCalls > 0);

  it('is rendered when the page is idle, as long as its recipe makes its voices, and its first play is from the buffer', async () => {
    const { live, effects, renders, idle } = setup();
    effects.renderAhead('yeniMesaj', T0);
    expect(renders).toHaveLength(0);
    await idle();
    const [offline, ...more] = rendered(renders);
    expect(more).toEqual([]);
    expect(offline!.length).toBe(Math.ceil(LEAD_FRAMES + 0.09 * RATE - 1e-6) + IMPULSE_FRAMES);
    expect(offline!.renderedImpulse).toBe(live.reverb().buffer);
    expect(voicesAt(offline!)).toEqual(voicesAt('yeniMesaj', LEAD_FRAMES / RATE));

    // No voice is built and the reverb stays parted from the master.
    const end = effects.play('yeniMesaj', T0 + (10 * 128) / RATE);
    expect(live.voices()).toEqual([]);
    expect(live.reverb().outputs).toEqual([]);
    expect(live.bufferSources().map((s) => [s.buffer, s.startAt! * RATE])).toEqual([[offline!.rendered, expect.closeTo(709 * 128, 6)]]);
    expect(end * RATE).toBeCloseTo(709 * 128 + offline!.length, 6);

    effects.renderAhead('yeniMesaj', T0);
    await idle();
    expect(rendered(renders)).toHaveLength(1);
  });

  it('is not rendered again when a live play already asked for its render, nor when a packed copy from an earlier graph plays', async () => {
    const first = setup();
    first.effects.play('yeniMesaj', T0);
    first.effects.renderAhead('yeniMesaj', T0);
    await first.idle();
    expect(rendered(first.renders)).toHaveLength(1);

    const kept: KeptEffects = { effects: new Set<Efekt>(['sesKatildim']), copies: new Map() };
    const earlier = setup({ kept });
    earlier.effects.play('sesKatildim', T0);
    await earlier.idle();
    const next = setup({ kept });
    next.effects.renderAhead('sesKatildim', T0);
    await next.idle();
    expect(next.renders).toEqual([]);
  });

  it('when it cannot be rendered, the failure is logged and its first play is live', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('no offline audio');
    const { live, effects, idle } = setup({ create: failure });
    effects.renderAhead('yeniMesaj', T0);
    await idle();
    expect(error).toHaveBeenCalledWith('[efekt] hazirlanamadi:', failure);
    effects.play('yeniMesaj', T0);
    expect(live.voices().map((v) => v.start)).toEqual([T0]);
    expect(live.bufferSources()).toEqual([]);
  });
});

describe('a retired graph', () => {
  it.each([
    ['before its render starts', false],
    ['while its render runs', true],
  ])('renders nothing more and keeps no buffer when retired %s', async (_when, started) => {
    const { live, effects, renders, idle, startIdleSteps } = setup();
    effects.play('susturdum', 0.03);
    await idle();
    effects.play('sesAyrildim', 1.03);
    if (started) startIdleSteps();
    effects.retire();
    await idle();
    expect(renders).toHaveLength(started ? 2 : 1);
    // Neither the rendered effect nor the one whose render ran plays from a buffer.
    effects.play('susturdum', 3.03);
    effects.play('sesAyrildim', 3.03);
    expect(live.bufferSources()).toEqual([]);
  });
});

describe('a kept effect', () => {
  // A voice 51 frames in, then a tail that decays to nothing at 1.5 s.
  const sound = (channel: number, frame: number) =>
    frame < LEAD_FRAMES ? 0 : (channel ? -0.1 : 0.1) * Math.cos(frame / 7) * Math.max(0, 1 - frame / (1.5 * RATE)) ** 3.5;
  const keep = (...effects: Efekt[]): KeptEffects => ({ effects: new Set(effects), copies: new Map() });

  it('is played by the next graph from a packed copy of its render, where the render would start, with no voices and no render', async () => {
    const kept = keep('sesKatildim');
    const first = setup({ kept, samples: sound });
    first.effects.play('sesKatildim', T0);
    await first.idle();
    first.effects.retire();
    const next = setup({ kept, samples: sound });

    const later = T0 + (100 * 128) / RATE;
    const end = next.effects.play('sesKatildim', later);
    await next.idle();
    expect(next.renders).toHaveLength(0);
    expect(next.live.voices()).toEqual([]);
    const [source] = next.live.bufferSources();
    const copy = source!.buffer!;
    const render = first.renders[0]!.rendered!;
    expect(source!.outputs).toEqual([next.live.master()]);
    expect(source!.startAt! * RATE).toBeCloseTo(799 * 128, 6);
    // The tail that rounds to silence is left out, and the play ends with the copy.
    expect(copy.length).toBeGreaterThan(1.4 * RATE);
    expect(copy.length).toBeLessThan(1.5 * RATE);
    expect(end).toBeCloseTo(source!.startAt! + copy.length / RATE, 9);
    let off = 0;
    for (let c = 0; c < 2; c++) {
      const original = render.getChannelData(c);
      copy.getChannelData(c).forEach((v, i) => (off = Math.max(off, Math.abs(v - original[i]!))));
    }
    expect(off).toBeGreaterThan(0);
    expect(off).toBeLessThan(0.1 / 32767);
    // Played again, the same buffer.
    next.effects.play('sesKatildim', later + 1);
    expect(next.live.bufferSources().map((s) => s.buffer)).toEqual([copy, copy]);
  });

  it('is packed when its render ends after the graph was retired; an effect not kept is not', async () => {
    const kept = keep('biriGirdi');
    const first = setup({ kept, samples: sound });
    first.effects.play('biriGirdi', T0);
    first.effects.play('biriCikti', T0);
    first.startIdleSteps();
    first.effects.retire();
    await first.idle();
    expect(first.renders).toHaveLength(2);

    const next = setup({ kept, samples: sound });
    next.effects.play('biriGirdi', T0);
    next.effects.play('biriCikti', T0);
    expect(next.live.bufferSources()).toHaveLength(1);
    expect(next.live.voices().map((v) => v.type)).toEqual(['sine']);
  });

  it('is not played by a graph of another sample rate, which renders its own', async () => {
    const kept = keep('sesKatildim');
    const first = setup({ kept, samples: sound });
    first.effects.play('sesKatildim', T0);
    await first.idle();
    const other = setup({ kept, samples: sound, rate: 48000 });
    other.effects.play('sesKatildim', T0);
    expect(other.live.bufferSources()).toEqual([]);
    await other.idle();
    expect(other.renders).toHaveLength(1);
  });
});

describe('the live reverb', () => {
  it('is joined to the master only while a live play sounds through it, never for a rendered one', async () => {
    vi.useFakeTimers();
    try {
      const { live, effects, idle } = setup();
      const joined = () => live.reverb().outputs.includes(live.master());
      expect(joined()).toBe(false);

      // yeniMesaj's voices end at 0.12 s, its tail 1.8 s later.
      effects.play('yeniMesaj', 0.03);
      expect(joined()).toBe(true);
      // Context time stands still while the context rests: the tail still waits.
      vi.advanceTimersByTime(5000);
      expect(joined()).toBe(true);
      live.currentTime = 1.9;
      vi.advanceTimersByTime(5000);
      expect(joined()).toBe(true);
      live.currentTime = 1.93;
      vi.advanceTimersByTime(5000);
      expect(joined()).toBe(false);

      await idle();
      effects.play('yeniMesaj', 2.03);
      effects.play('yeniMesaj', 3.03);
      expect(live.bufferSources()).toHaveLength(2);
      expect(joined()).toBe(false);

      // Another effect's first play is live again, and rejoins it once.
      effects.play('susturdum', 4.03);
      effects.play('susturdum', 4.53);
      expect(live.reverb().outputs).toEqual([live.master()]);
      live.currentTime = 7;
      vi.advanceTimersByTime(5000);
      expect(joined()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
