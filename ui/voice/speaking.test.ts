import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asStream, FakeAudioContext, FakeStream, FakeTrack, loggedTexts, recordingLog } from './fakes';
import { LoudTimes, markSpeaking, ownContextMeter, rootMeanSquare, SPEAKING_POLL_MS, SpeakingIndicator } from './speaking';

describe('loud times', () => {
  it.each([
    [0.03, false],
    [0.0301, true],
    [0.5, true],
    [0, false],
  ])('level %s counts as speaking: %s', (level, speaking) => {
    const times = new LoudTimes();
    times.note(new Map([['u', level]]), 1000);
    expect(times.speaking('u', 1000)).toBe(speaking);
  });

  it.each([
    [0, true],
    [249, true],
    [250, false],
    [400, false],
  ])('%s ms after the last loud level the mark is %s', (later, speaking) => {
    const times = new LoudTimes();
    times.note(new Map([['u', 0.2]]), 1000);
    times.note(new Map([['u', 0.01]]), 1000 + later);
    expect(times.speaking('u', 1000 + later)).toBe(speaking);
  });

  it('root mean square of the samples', () => {
    expect(rootMeanSquare(new Float32Array([0.5, -0.5, 0.5, -0.5]))).toBeCloseTo(0.5);
    expect(rootMeanSquare(new Float32Array(0))).toBe(0);
  });
});

describe('marks in the document', () => {
  it('sets and removes data-konusuyor only where the state changes', () => {
    document.body.innerHTML = '<div data-kullanici="1"></div><div data-kullanici="2" data-konusuyor=""></div><div data-kullanici="3" data-konusuyor=""></div>';
    const times = new LoudTimes();
    times.note(new Map([['1', 0.1], ['2', 0.1]]), 0);
    const changes: string[] = [];
    const observer = new MutationObserver((records) => records.forEach((r) => changes.push((r.target as Element).getAttribute('data-kullanici') ?? '')));
    observer.observe(document.body, { attributes: true, subtree: true });
    markSpeaking(document, times, 10);
    return Promise.resolve().then(() => {
      observer.disconnect();
      expect(changes.sort()).toEqual(['1', '3']);
      expect([...document.querySelectorAll('[data-konusuyor]')].map((e) => e.getAttribute('data-kullanici'))).toEqual(['1', '2']);
    });
  });
});

describe('speaking poll', () => {
  let clock = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    document.body.innerHTML = '<span data-kullanici="ben"></span><span data-kullanici="es"></span>';
  });
  afterEach(() => vi.useRealTimers());

  function setup(peerLevels: () => Promise<Map<string, number>>) {
    const log = recordingLog();
    const contexts: FakeAudioContext[] = [];
    const indicator = new SpeakingIndicator({
      meter: (stream) => {
        const c = new FakeAudioContext();
        contexts.push(c);
        return ownContextMeter(c as unknown as AudioContext, stream);
      },
      peerLevels,
      ownId: () => 'ben',
      now: () => clock,
      root: () => document,
      log,
    });
    return { indicator, log, contexts };
  }
  const speakingIds = () => [...document.querySelectorAll('[data-konusuyor]')].map((e) => e.getAttribute('data-kullanici'));
  async function tick(ms = SPEAKING_POLL_MS) {
    clock += ms;
    await vi.advanceTimersByTimeAsync(ms);
  }

  it('marks the own user from the analyser and peers from their statistics, and holds the mark 250 ms', async () => {
    let peer = 0.2;
    const s = setup(async () => new Map([['es', peer]]));
    s.indicator.startAnalyser(asStream(new FakeStream([new FakeTrack()])));
    const analyser = s.contexts[0]!.analysers[0]!;
    expect(analyser.fftSize).toBe(8192);
    analyser.level = 0.1;
    s.indicator.startPoll();
    await tick();
    expect(speakingIds()).toEqual(['ben', 'es']);
    peer = 0;
    analyser.level = 0;
    await tick(); // 100 ms after the last loud level
    await tick(); // 200
    expect(speakingIds()).toEqual(['ben', 'es']);
    await tick(); // 300
    expect(speakingIds()).toEqual([]);
  });

  it('the analyser is created once per session and replaced on a new stream', () => {
    const s = setup(async () => new Map());
    s.indicator.startAnalyser(asStream(new FakeStream([])));
    s.indicator.startAnalyser(asStream(new FakeStream([])));
    expect(s.contexts).toHaveLength(1);
    s.indicator.replaceAnalyser(asStream(new FakeStream([])));
    expect(s.contexts.map((c) => c.closed)).toEqual([true, false]);
  });

  it('skips a tick while the previous poll still runs', async () => {
    const resolvers: Array<(m: Map<string, number>) => void> = [];
    const peerLevels = vi.fn(() => new Promise<Map<string, number>>((r) => resolvers.push(r)));
    const s = setup(peerLevels);
    s.indicator.startPoll();
    await tick();
    await tick();
    await tick();
    expect(peerLevels).toHaveBeenCalledTimes(1);
    resolvers[0]!(new Map());
    await tick();
    expect(peerLevels).toHaveBeenCalledTimes(2);
  });

  it('a poll finishing after the stop changes nothing, and the stop removes every mark', async () => {
    let finish!: (m: Map<string, number>) => void;
    const s = setup(() => new Promise((r) => (finish = r)));
    document.querySelector('[data-kullanici="es"]')!.setAttribute('data-konusuyor', '');
    s.indicator.startPoll();
    await tick();
    s.indicator.stopPoll();
    expect(speakingIds()).toEqual([]);
    finish(new Map([['es', 0.9]]));
    await tick();
    expect(speakingIds()).toEqual([]);
  });

  it('the stop of every session removes the marks its polls set', async () => {
    const s = setup(async () => new Map([['es', 0.5]]));
    for (let session = 0; session < 2; session += 1) {
      s.indicator.startPoll();
      await tick();
      expect(speakingIds()).toEqual(['es']);
      s.indicator.stopPoll();
      expect(speakingIds()).toEqual([]);
      s.indicator.stopPoll();
      expect(speakingIds()).toEqual([]);
    }
  });

  it('a failing poll is logged as a warning', async () => {
    const s = setup(() => Promise.reject(new Error('istatistik yok')));
    s.indicator.startPoll();
    await tick();
    expect(loggedTexts(s.log, 'warn')).toEqual(['[ses] seviye okunamadi:']);
  });
});
