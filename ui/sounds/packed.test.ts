import { describe, expect, it } from 'vitest';
import { FakeBuffer } from './fake-audio';
import { packBuffer, unpackBuffer } from './packed';

const RATE = 48000;

function bufferOf(channels: number[][]): FakeBuffer {
  const buffer = new FakeBuffer(channels.length, channels[0]!.length, RATE);
  channels.forEach((samples, c) => buffer.getChannelData(c).set(samples));
  return buffer;
}

const maker = { createBuffer: (channels: number, length: number, rate: number) => new FakeBuffer(channels, length, rate) };

/** A reverb-like tail: noise under a decaying envelope, down past any 16-bit step. */
function tail(frames: number, seed: number): number[] {
  let x = seed;
  return Array.from({ length: frames }, (_, i) => {
    x = (x * 1103515245 + 12345) % 2 ** 31;
    return 0.12 * (x / 2 ** 30 - 1) * Math.pow(1 - i / frames, 3.5);
  });
}

describe('a packed buffer', () => {
  it('unpacks within half a step of each sample, the step being the peak over 32,767', () => {
    const buffer = bufferOf([tail(4000, 1), tail(4000, 2)]);
    const packed = packBuffer(buffer);
    let peak = 0;
    buffer.data.forEach((data) => data.forEach((v) => (peak = Math.max(peak, Math.abs(v)))));
    expect(packed.step).toBeCloseTo(peak / 32767, 12);
    const back = unpackBuffer(packed, maker);
    expect([back.numberOfChannels, back.sampleRate]).toEqual([2, RATE]);
    for (let c = 0; c < 2; c++) {
      const original = buffer.getChannelData(c);
      // Half a step, and the rounding of a 32-bit float.
      const over = back.getChannelData(c).filter((v, i) => Math.abs(v - original[i]!) > packed.step / 2 + Math.abs(v) * 2 ** -23);
      expect(over).toEqual(new Float32Array(0));
    }
    // The loudest sample comes back whole.
    expect(Math.max(...back.data.flatMap((d) => [...d].map(Math.abs)))).toBeCloseTo(peak, 6);
  });

  it('drops the end of the tail that rounds to silence, and nothing before it', () => {
    const buffer = bufferOf([tail(4000, 3), tail(4000, 4)]);
    const packed = packBuffer(buffer);
    expect(packed.length).toBeLessThan(4000);
    const audible = (i: number) => buffer.data.some((d) => Math.abs(d[i]!) >= packed.step / 2);
    expect(audible(packed.length - 1)).toBe(true);
    for (let i = packed.length; i < 4000; i++) expect(audible(i)).toBe(false);
    expect(packed.channels.map((c) => c.length)).toEqual([packed.length, packed.length]);
  });

  it.each([
    ['a late sound in the second channel keeps both channels up to it', [[0.5, 0, 0, 0, 0], [0, 0, 0, -0.25, 0]], 4],
    ['a negative peak sets the step', [[-0.5, 0.25, 0, 0]], 2],
    ['a silent buffer keeps one silent frame', [[0, 0, 0], [0, 0, 0]], 1],
  ])('%s', (_name, channels, length) => {
    const packed = packBuffer(bufferOf(channels));
    expect(packed.length).toBe(length);
    const back = unpackBuffer(packed, maker);
    expect(back.data.map((d) => [...d])).toEqual(channels.map((c) => c.slice(0, length).map((v) => expect.closeTo(v, 4))));
  });
});
