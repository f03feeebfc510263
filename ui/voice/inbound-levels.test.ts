import { describe, expect, it } from 'vitest';
import { FakeStatsReport } from './fakes';
import { InboundAudioLevels, KEPT_READS } from './inbound-levels';

type Stat = Record<string, unknown>;
const inbound = (audioLevel?: number): Stat => ({ type: 'inbound-rtp', kind: 'audio', audioLevel });
const entry = (type: string, kind = 'audio'): Stat => ({ type, kind, audioLevel: 0.9 });
const report = (stats: Stat[]) => new FakeStatsReport(stats.map((s, i) => [String(i), s]));

describe('inbound audio levels', () => {
  it.each<[string, Stat[][], number[]]>([
    ['the level follows the kept entry', [[inbound(0.1), entry('outbound-rtp')], [inbound(0.4), entry('outbound-rtp')], [inbound(0), entry('outbound-rtp')]], [0.1, 0.4, 0]],
    ['a second inbound stream joins', [[inbound(0.1), entry('codec')], [inbound(0.1), entry('codec'), inbound(0.6)]], [0.1, 0.6]],
    ['the kept entry goes while another comes', [[inbound(0.2), entry('codec')], [entry('codec'), inbound(0.7)]], [0.2, 0.7]],
    ['no inbound audio before the first packets', [[entry('outbound-rtp')], [entry('outbound-rtp')], [entry('outbound-rtp'), inbound(0.5)]], [0, 0, 0.5]],
    ['an inbound stream without a level', [[inbound(undefined), entry('transport')], [inbound(0.3), entry('transport')]], [0, 0.3]],
    ['video and outbound reports do not count', [[entry('inbound-rtp', 'video'), entry('outbound-rtp'), inbound(0.05)]], [0.05]],
  ])('%s', (_name, reports, levels) => {
    const levelsOf = new InboundAudioLevels();
    const receiver = {};
    expect(reports.map((stats) => levelsOf.level(receiver, report(stats)))).toEqual(levels);
  });

  it('finds a stream that came as another entry went, within a second of polls', () => {
    const levelsOf = new InboundAudioLevels();
    const receiver = {};
    levelsOf.level(receiver, report([inbound(0.1), entry('codec')]));
    // Same size, the kept entry still there: the new stream hides until a whole read.
    const swapped = () => report([inbound(0.1), inbound(0.6)]);
    const levels = Array.from({ length: KEPT_READS + 1 }, () => levelsOf.level(receiver, swapped()));
    expect(levels.indexOf(0.6)).toBeGreaterThan(-1);
    expect(levels.indexOf(0.6)).toBeLessThanOrEqual(KEPT_READS);
    expect(levelsOf.level(receiver, swapped())).toBe(0.6);
  });

  it('keeps the entries of each receiver apart', () => {
    const levelsOf = new InboundAudioLevels();
    const [a, b] = [{}, {}];
    expect(levelsOf.level(a, report([inbound(0.2), entry('codec')]))).toBe(0.2);
    expect(levelsOf.level(b, report([entry('codec'), inbound(0.8)]))).toBe(0.8);
    expect(levelsOf.level(a, report([inbound(0.3), entry('codec')]))).toBe(0.3);
    expect(levelsOf.level(b, report([entry('codec'), inbound(0.1)]))).toBe(0.1);
  });

  it('takes only the inbound audio entries out of a report of the same shape', () => {
    const levelsOf = new InboundAudioLevels();
    const receiver = {};
    const shape = (level: number) => [entry('codec'), inbound(level), entry('candidate-pair'), inbound(0.1), entry('certificate')];
    const first = report(shape(0.2));
    levelsOf.level(receiver, first);
    expect(first.taken).toBe(5);
    const next = report(shape(0.4));
    expect(levelsOf.level(receiver, next)).toBe(0.4);
    expect(next.taken).toBe(2);
  });
});
