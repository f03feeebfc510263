// A rendered effect kept small: 16-bit samples scaled to the buffer's peak,
// without the end of the reverb tail that rounds to silence at that scale:
// half the rendered buffer's memory or less. Unpacked, each sample is within
// half a step (the peak / 65,534) of the render's, 96 dB under the peak.

/** The part of an AudioBuffer that is packed. */
export interface PackableBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

export interface PackedBuffer {
  readonly sampleRate: number;
  /** Frames kept: up to the last one that does not round to silence. */
  readonly length: number;
  /** What one step of the 16-bit samples is worth. */
  readonly step: number;
  readonly channels: readonly Int16Array[];
}

const STEPS = 32767;

function peakOf(buffer: PackableBuffer): number {
  let peak = 0;
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    for (const sample of buffer.getChannelData(c)) peak = Math.max(peak, Math.abs(sample));
  }
  return peak;
}

export function packBuffer(buffer: PackableBuffer): PackedBuffer {
  const peak = peakOf(buffer);
  // A silent buffer keeps one frame: an audio buffer cannot be empty.
  const step = peak > 0 ? peak / STEPS : 1;
  const full = Array.from({ length: buffer.numberOfChannels }, (_, c) => {
    const data = buffer.getChannelData(c);
    const samples = new Int16Array(data.length);
    for (let i = 0; i < data.length; i++) samples[i] = Math.round(data[i]! / step);
    return samples;
  });
  let length = 1;
  for (const samples of full) {
    for (let i = samples.length - 1; i >= length; i--) {
      if (samples[i] !== 0) {
        length = i + 1;
        break;
      }
    }
  }
  return { sampleRate: buffer.sampleRate, length, step, channels: full.map((samples) => samples.slice(0, length)) };
}

/** A fresh audio buffer of `packed`, made by `context`. */
export function unpackBuffer<Buffer extends PackableBuffer>(
  packed: PackedBuffer,
  context: { createBuffer(channels: number, length: number, sampleRate: number): Buffer },
): Buffer {
  const buffer = context.createBuffer(packed.channels.length, packed.length, packed.sampleRate);
  packed.channels.forEach((samples, c) => {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < samples.length; i++) data[i] = samples[i]! * packed.step;
  });
  return buffer;
}
