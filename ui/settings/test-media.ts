// Stand-ins for the webview's media interfaces in the voice page's tests:
// devices with a device-change event, captures whose tracks record stopping,
// and an audio context whose analyser returns the samples a test sets.
import { vi } from 'vitest';

export function device(kind: MediaDeviceKind, deviceId: string, label = ''): MediaDeviceInfo {
  return { kind, deviceId, label, groupId: '', toJSON: () => ({}) } as MediaDeviceInfo;
}

export class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  readonly tracks = [new FakeTrack()];
  constructor(readonly constraints: MediaStreamConstraints) {}
  getTracks() {
    return this.tracks;
  }
}

export class FakeMediaDevices extends EventTarget {
  devices: MediaDeviceInfo[] = [];
  /** Device ids that cannot be opened; "*" refuses every capture (permission denied). */
  refused = new Set<string>();
  enumerateFails = false;
  readonly streams: FakeStream[] = [];

  enumerateDevices = vi.fn(async () => {
    if (this.enumerateFails) throw new DOMException('not allowed', 'NotAllowedError');
    return [...this.devices];
  });

  getUserMedia = vi.fn(async (constraints: MediaStreamConstraints) => {
    const audio = constraints.audio as MediaTrackConstraints;
    const exact = (audio.deviceId as ConstrainDOMStringParameters | undefined)?.exact as string | undefined;
    if (this.refused.has('*') || (exact !== undefined && this.refused.has(exact))) {
      throw new DOMException('refused', 'NotAllowedError');
    }
    const stream = new FakeStream(constraints);
    this.streams.push(stream);
    return stream as unknown as MediaStream;
  });

  change(devices: MediaDeviceInfo[]) {
    this.devices = devices;
    this.dispatchEvent(new Event('devicechange'));
  }
}

export function installMediaDevices(media: FakeMediaDevices | undefined): void {
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
}

/** Samples every analyser of every fake context returns. */
export const analyserInput = { samples: new Float32Array(0) };

class FakeAnalyser {
  fftSize = 2048;
  getFloatTimeDomainData(out: Float32Array) {
    out.fill(0);
    out.set(analyserInput.samples.subarray(0, out.length));
  }
}

export class FakeOscillator {
  type = '';
  readonly frequency = { value: 0 };
  onended: (() => void) | null = null;
  startedAt: number | null = null;
  stopAt: number | null = null;
  readonly outputs: unknown[] = [];
  connect(target: unknown) {
    this.outputs.push(target);
    return target;
  }
  start() {
    this.startedAt = 0;
  }
  stop(at: number) {
    this.stopAt = at;
  }
}

export class FakeGain {
  readonly gain = { value: 1 };
  readonly outputs: unknown[] = [];
  connect(target: unknown) {
    this.outputs.push(target);
    return target;
  }
}

export class FakeContext {
  static made: FakeContext[] = [];
  closed = false;
  currentTime = 2;
  readonly analysers: FakeAnalyser[] = [];
  readonly sources: unknown[] = [];
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];
  readonly destinations: { stream: object }[] = [];
  constructor() {
    FakeContext.made.push(this);
  }
  createAnalyser() {
    const a = new FakeAnalyser();
    this.analysers.push(a);
    return a;
  }
  createMediaStreamSource(stream: unknown) {
    this.sources.push(stream);
    return { connect: (target: unknown) => target };
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createMediaStreamDestination() {
    const d = { stream: {} };
    this.destinations.push(d);
    return d;
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

/** Animation frames run only when a test asks for them (undo with vi.unstubAllGlobals). */
export function manualFrames() {
  let next = 1;
  const pending = new Map<number, FrameRequestCallback>();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    pending.set(next, cb);
    return next++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    pending.delete(id);
  });
  return {
    pending: () => pending.size,
    /** Runs the frames asked for, as drawn at `at` milliseconds. */
    run(at = 0) {
      const due = [...pending.values()];
      pending.clear();
      due.forEach((cb) => cb(at));
    },
  };
}
