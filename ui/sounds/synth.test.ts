import { describe, expect, it } from 'vitest';
import { efektOncelik, type Efekt } from './differences';
import { FakeAudioContext, FakeFilter, FakeGain, type ParamEvent, type Voice } from './fake-audio';
import { createEffectGraph, playRecipe } from './synth';

const T0 = 1;

function played(effect: Efekt) {
  const context = new FakeAudioContext();
  const graph = createEffectGraph(context.asContext(), () => 0.5);
  playRecipe(graph, effect, T0);
  return context;
}

const round = (n: number | null) => (n === null ? null : Math.round(n * 1e6) / 1e6);
const rounded = (events: readonly ParamEvent[]) => events.map((e) => ({ ...e, value: round(e.value), time: round(e.time) }));
const firstFrequency = (v: Voice) => v.frequency[0]?.value ?? v.baseFrequency;
const lastFrequency = (v: Voice) => v.frequency[v.frequency.length - 1]?.value ?? v.baseFrequency;
const peak = (v: Voice) => Math.max(...v.envelope.map((e) => e.value));

/** [type, start, stop, first frequency, last frequency, peak, wet, pan], rounded. */
function summary(v: Voice) {
  return [v.type, v.start, v.stop, firstFrequency(v), lastFrequency(v), peak(v), v.wet, v.pan].map((x) =>
    typeof x === 'number' ? round(x) : x,
  );
}

/** Attack, hold and release read back from an envelope's four steps. */
function envelopeTimes(v: Voice) {
  const [floor, up, hold, down] = v.envelope;
  return [round(up!.time - floor!.time), round(hold!.time - up!.time), round(down!.time - hold!.time)];
}

describe('audio graph', () => {
  it('sends the master gain to the destination and the reverb into the master', () => {
    const context = new FakeAudioContext(44100);
    const graph = createEffectGraph(context.asContext(), () => 0.75);
    expect(graph.master).toBe(context.master());
    expect(context.reverb().outputs).toEqual([context.master()]);
  });

  it('generates a 1.8 s stereo impulse of noise decaying with the power 3.5', () => {
    const context = new FakeAudioContext(44100);
    createEffectGraph(context.asContext(), () => 0.75); // every noise sample reads 0.5
    const impulse = context.reverb().buffer!;
    const length = Math.floor(44100 * 1.8);
    expect([impulse.numberOfChannels, impulse.length, impulse.sampleRate]).toEqual([2, length, 44100]);
    for (const channel of [0, 1]) {
      const data = impulse.getChannelData(channel);
      for (const i of [0, 1, length / 2, length - 1]) {
        expect(data[i]).toBeCloseTo(0.5 * Math.pow(1 - i / length, 3.5), 6);
      }
    }
  });

  it('uses the noise over the whole range [-1, 1)', () => {
    const values = [0, 0.999999];
    let call = 0;
    const context = new FakeAudioContext(10);
    createEffectGraph(context.asContext(), () => values[call++ % 2]!);
    const data = context.reverb().buffer!.getChannelData(0);
    expect(data[0]).toBeCloseTo(-1, 5);
    expect(data[1]).toBeCloseTo(0.999998 * Math.pow(1 - 1 / 18, 3.5), 5);
  });
});

describe('building blocks', () => {
  it('envelopes rise from 0.0001 to the peak, hold, and fall back to 0.0001', () => {
    const [voice] = played('yeniMesaj').voices();
    expect(rounded(voice!.envelope)).toEqual([
      { kind: 'set', value: 0.0001, time: 1 },
      { kind: 'exp', value: 0.22, time: 1.003 },
      { kind: 'set', value: 0.22, time: 1.013 },
      { kind: 'exp', value: 0.0001, time: 1.073 },
    ]);
  });

  it.each(efektOncelik)('%s routes every voice through a panner to a dry send of 1 - 0.6 wet and a wet send', (effect) => {
    const voices = played(effect).voices();
    expect(voices.length).toBeGreaterThan(0);
    for (const v of voices) {
      expect(v.dry).toBeCloseTo(1 - 0.6 * v.wet, 9);
      expect(v.envelope[0]).toEqual({ kind: 'set', value: 0.0001, time: v.start });
      expect(v.envelope[3]).toMatchObject({ kind: 'exp', value: 0.0001 });
    }
  });

  it('a rasp is a sawtooth through two band-passes, buzzed by a 55 Hz square', () => {
    const context = played('yayinBitti'); // rasp 190 Hz, 0.1 s, then a blip
    const [saw] = context.voices();
    expect(saw!.type).toBe('sawtooth');
    expect(rounded(saw!.frequency)).toEqual([
      { kind: 'set', value: 171, time: 1 },
      { kind: 'linear', value: 190, time: 1.04 },
      { kind: 'linear', value: 155.8, time: 1.1 },
    ]);
    expect(envelopeTimes(saw!)).toEqual([0.012, 0.06, 0.03]);

    const sawNode = context.oscillators()[0]!;
    const [narrow, wide] = sawNode.outputs as FakeFilter[];
    expect([narrow!.type, narrow!.frequency.value, narrow!.Q.value]).toEqual(['bandpass', 1400, 3]);
    expect([wide!.type, wide!.frequency.value, wide!.Q.value]).toEqual(['bandpass', 2660, 5]);
    const mix = narrow!.outputs[0] as FakeGain;
    const half = wide!.outputs[0] as FakeGain;
    expect(half.gain.value).toBe(0.5);
    expect(half.outputs).toEqual([mix]);
    expect(mix.gain.value).toBe(0.5);
    expect(mix.gain.inputs).toHaveLength(1);

    expect(context.modulators()).toEqual([
      { type: 'square', frequency: 55, depth: 0.5, base: 0.5, start: 1, stop: expect.closeTo(1.15, 9) },
    ]);
  });

  it('a sinking drone is a filtered sawtooth and a quieter sine wobbling at 19 Hz', () => {
    const context = played('baglantiKoptu');
    const [saw, sine] = context.voices();
    for (const v of [saw!, sine!]) {
      expect(rounded(v.frequency)).toEqual([
        { kind: 'set', value: 100, time: 1 },
        { kind: 'linear', value: 88, time: 1.5 },
      ]);
      expect(envelopeTimes(v)).toEqual([0.07, 0.28, 0.2]);
    }
    expect(saw!.chain).toEqual(['lowpass 480 Q6', 'gain 0.7']);
    expect(sine!.chain).toEqual(['gain 0.6', 'gain 0.7']);
    expect(context.modulators()).toEqual([
      { type: 'sine', frequency: 19, depth: 0.3, base: 0.7, start: 1, stop: expect.closeTo(1.62, 9) },
    ]);
  });

  it('a plop is a triangle dropping exponentially through a resonant low-pass', () => {
    const [tri] = played('sesAyrildim').voices();
    expect(rounded(tri!.frequency)).toEqual([
      { kind: 'set', value: 380, time: 1 },
      { kind: 'exp', value: 130, time: 1.09 },
    ]);
    expect(tri!.chain).toEqual(['lowpass 900 Q8']);
    expect(envelopeTimes(tri!)).toEqual([0.01, 0.05, 0.07]);
  });

  it.each([
    ['rising', 'biriCikti', 480 * 2.6],
    ['falling', 'yayinBitti', 420 * 0.45],
  ] as const)('a %s blip sweeps exponentially in 0.05 s', (_name, effect, target) => {
    const blip = played(effect).voices().find((v) => v.type === 'sine')!;
    const sweep = { kind: 'exp', value: expect.closeTo(target, 9), time: expect.closeTo(blip.start! + 0.05, 9) };
    expect(blip.frequency[1]).toEqual(sweep);
    expect(blip.chain).toEqual([]);
    expect(envelopeTimes(blip)).toEqual([0.003, 0.01, 0.06]);
  });

  it('ticks are 35 ms apart, each with a short envelope', () => {
    const voices = played('sesiActim').voices();
    for (const v of voices) expect(envelopeTimes(v)).toEqual([0.003, 0.012, 0.01]);
  });
});

describe('recipes', () => {
  // [type, start, stop, first frequency, last frequency, peak, wet, pan], from t0 = 1
  it.each<[Efekt, unknown[][]]>([
    ['sesKatildim', [
      ['sawtooth', 1, 1.14, 207, 188.6, 0.4, 0.25, 0],
      ['sawtooth', 1.13, 1.25, 223.56, 203.688, 0.34, 0.25, 0],
    ]],
    ['sesAyrildim', [['triangle', 1, 1.16, 380, 130, 0.5, 0.2, 0]]],
    ['biriGirdi', [
      ['sawtooth', 1, 1.14, 193.5, 176.3, 0.2, 0.8, 0.5],
      ['sawtooth', 1.13, 1.25, 208.98, 190.404, 0.17, 0.8, 0.5],
    ]],
    ['biriCikti', [['sine', 1, 1.09, 480, 1248, 0.18, 0.4, 0]]],
    ['susturdum', [
      ['sine', 1, 1.03, 4100, 4100, 0.09, 0.3, 0],
      ['sine', 1.035, 1.065, 4100, 4100, 0.09, 0.3, 0],
    ]],
    ['sesiActim', [
      ['sine', 1, 1.03, 4900, 4900, 0.09, 0.3, 0],
      ['sine', 1.035, 1.065, 4900, 4900, 0.09, 0.3, 0],
      ['sine', 1.07, 1.1, 4900, 4900, 0.09, 0.3, 0],
    ]],
    ['sagirlastim', [
      ['sine', 1, 1.09, 520, 234, 0.24, 0.45, 0],
      ['sine', 1.09, 1.18, 380, 171, 0.2, 0.45, 0],
      ['sine', 1.18, 1.27, 280, 126, 0.16, 0.45, 0],
    ]],
    ['sagirligiKaldirdim', [
      ['sine', 1, 1.09, 260, 676, 0.16, 0.35, 0],
      ['sine', 1.08, 1.17, 340, 884, 0.2, 0.35, 0],
      ['sine', 1.16, 1.25, 440, 1144, 0.24, 0.35, 0],
    ]],
    ['kameraAcildi', [
      ['sine', 1, 1.09, 700, 1820, 0.22, 0.08, 0],
      ['sine', 1.07, 1.16, 1000, 2600, 0.22, 0.08, 0],
    ]],
    ['kameraKapandi', [
      ['sine', 1, 1.09, 1000, 450, 0.2, 0.08, 0],
      ['sine', 1.07, 1.16, 700, 315, 0.18, 0.08, 0],
    ]],
    ['yayinBasladi', [
      ['sawtooth', 1, 1.14, 270, 246, 0.32, 0.35, 0],
      ['sawtooth', 1.13, 1.25, 291.6, 265.68, 0.272, 0.35, 0],
      ['sine', 1.3, 1.33, 5200, 5200, 0.07, 0.3, 0],
      ['sine', 1.335, 1.365, 5200, 5200, 0.07, 0.3, 0],
      ['sine', 1.37, 1.4, 5200, 5200, 0.07, 0.3, 0],
    ]],
    ['yayinBitti', [
      ['sawtooth', 1, 1.15, 171, 155.8, 0.28, 0.4, 0],
      ['sine', 1.14, 1.23, 420, 189, 0.14, 0.3, 0],
    ]],
    ['baglantiKoptu', [
      ['sawtooth', 1, 1.62, 100, 88, 0.45, 0.3, 0],
      ['sine', 1, 1.62, 100, 88, 0.45, 0.3, 0],
      ['sine', 1.45, 1.54, 900, 405, 0.2, 0.3, 0],
      ['sine', 1.58, 1.67, 700, 315, 0.16, 0.3, 0],
      ['sine', 1.7, 1.79, 520, 234, 0.12, 0.3, 0],
    ]],
    ['yenidenBaglandi', [
      ['sawtooth', 1, 1.14, 207, 188.6, 0.35, 0.25, -0.2],
      ['sawtooth', 1.13, 1.25, 223.56, 203.688, 0.2975, 0.25, -0.2],
      ['sawtooth', 1.32, 1.46, 225, 205, 0.2, 0.7, 0.5],
      ['sawtooth', 1.45, 1.57, 243, 221.4, 0.17, 0.7, 0.5],
    ]],
    ['yeniMesaj', [['sine', 1, 1.09, 560, 1456, 0.22, 0.2, 0]]],
  ])('%s', (effect, voices) => {
    expect(played(effect).voices().map(summary)).toEqual(voices);
  });

  it.each(efektOncelik)('%s returns when its last oscillator stops', (effect) => {
    const context = new FakeAudioContext();
    const end = playRecipe(createEffectGraph(context.asContext(), () => 0.5), effect, T0);
    expect(end).toBe(Math.max(...context.oscillators().map((o) => o.stopAt!)));
  });

  it('every rasp carries its own buzz, started and stopped with it', () => {
    const context = played('yenidenBaglandi');
    const rasps = context.voices();
    const buzz = context.modulators();
    expect(buzz.map((m) => [m.start, m.stop])).toEqual(rasps.map((v) => [v.start, v.stop]));
  });
});
