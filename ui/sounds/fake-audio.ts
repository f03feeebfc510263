// A small stand-in for an AudioContext for tests: it builds nothing audible,
// it records the nodes, connections, parameter schedules and start/stop times
// it is asked for, and reads the voices back out of that graph. Its offline
// twin renders a silent buffer of the asked size, or fails when told to.
import type { OfflineEffectContext } from './prerender';
import type { EffectAudioContext } from './synth';

export interface ParamEvent {
  readonly kind: 'set' | 'linear' | 'exp';
  readonly value: number;
  readonly time: number;
}

export class FakeParam {
  readonly events: ParamEvent[] = [];
  readonly inputs: FakeNode[] = [];
  constructor(
    readonly owner: FakeNode,
    public value: number,
  ) {}
  setValueAtTime(value: number, time: number) {
    this.events.push({ kind: 'set', value, time });
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push({ kind: 'linear', value, time });
    return this;
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    if (value <= 0) throw new RangeError('exponential ramp to a non-positive value');
    this.events.push({ kind: 'exp', value, time });
    return this;
  }
}

export class FakeNode {
  readonly outputs: Array<FakeNode | FakeParam> = [];
  readonly inputs: FakeNode[] = [];
  constructor(readonly kind: string) {}
  connect<T extends FakeNode | FakeParam>(target: T): T {
    this.outputs.push(target);
    target.inputs.push(this);
    return target;
  }
  /** Parts every output. */
  disconnect() {
    for (const target of this.outputs.splice(0)) target.inputs.splice(target.inputs.indexOf(this), 1);
  }
}

export class FakeOscillator extends FakeNode {
  type = 'sine';
  readonly frequency = new FakeParam(this, 440);
  startAt: number | null = null;
  stopAt: number | null = null;
  constructor() {
    super('oscillator');
  }
  start(time = 0) {
    this.startAt = time;
  }
  stop(time = 0) {
    this.stopAt = time;
  }
}

export class FakeGain extends FakeNode {
  readonly gain = new FakeParam(this, 1);
  constructor() {
    super('gain');
  }
}

export class FakeFilter extends FakeNode {
  type = 'lowpass';
  readonly frequency = new FakeParam(this, 350);
  readonly Q = new FakeParam(this, 1);
  constructor() {
    super('filter');
  }
}

export class FakePanner extends FakeNode {
  readonly pan = new FakeParam(this, 0);
  constructor() {
    super('panner');
  }
}

export class FakeBuffer {
  readonly data: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration(): number {
    return this.length / this.sampleRate;
  }
  getChannelData(channel: number): Float32Array {
    const data = this.data[channel];
    if (!data) throw new RangeError(`no channel ${channel}`);
    return data;
  }
}

export class FakeConvolver extends FakeNode {
  buffer: FakeBuffer | null = null;
  constructor() {
    super('convolver');
  }
}

export class FakeBufferSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  startAt: number | null = null;
  constructor() {
    super('buffer source');
  }
  start(time = 0) {
    this.startAt = time;
  }
}

export class FakeAudioContext {
  currentTime = 0;
  state: 'running' | 'suspended' | 'closed' = 'running';
  readonly destination = new FakeNode('destination');
  readonly nodes: FakeNode[] = [];
  resumeCalls = 0;
  suspendCalls = 0;
  /** Cleared to model a webview that keeps the context suspended until a gesture. */
  startsOnResume = true;
  /** Set to model a slow resume: resume() settles only when the test calls the function it holds. */
  holdResumes = false;
  heldResume: (() => void) | null = null;
  /** Set to make the next created node throw. */
  failNextNode = false;
  constructor(readonly sampleRate = 48000) {}

  private made<T extends FakeNode>(node: T): T {
    if (this.failNextNode) {
      this.failNextNode = false;
      throw new Error('node refused');
    }
    this.nodes.push(node);
    return node;
  }
  createOscillator() {
    return this.made(new FakeOscillator());
  }
  createGain() {
    return this.made(new FakeGain());
  }
  createBiquadFilter() {
    return this.made(new FakeFilter());
  }
  createStereoPanner() {
    return this.made(new FakePanner());
  }
  createConvolver() {
    return this.made(new FakeConvolver());
  }
  createBufferSource() {
    return this.made(new FakeBufferSource());
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    return new FakeBuffer(channels, length, sampleRate);
  }
  // As in Chromium: suspended at once, but running only once resume() settles.
  resume() {
    this.resumeCalls += 1;
    const started = this.holdResumes ? new Promise<void>((done) => (this.heldResume = done)) : Promise.resolve();
    return started.then(() => {
      if (this.startsOnResume) this.state = 'running';
    });
  }
  suspend() {
    this.suspendCalls += 1;
    this.state = 'suspended';
    return Promise.resolve();
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }

  asContext(): EffectAudioContext {
    return this as unknown as EffectAudioContext;
  }

  /** The master gain: the gain that feeds the destination. */
  master(): FakeGain {
    const node = this.destination.inputs.find((n): n is FakeGain => n instanceof FakeGain);
    if (!node) throw new Error('no master gain');
    return node;
  }

  reverb(): FakeConvolver {
    const node = this.nodes.find((n): n is FakeConvolver => n instanceof FakeConvolver);
    if (!node) throw new Error('no reverb');
    return node;
  }

  oscillators(): FakeOscillator[] {
    return this.nodes.filter((n): n is FakeOscillator => n instanceof FakeOscillator);
  }

  bufferSources(): FakeBufferSource[] {
    return this.nodes.filter((n): n is FakeBufferSource => n instanceof FakeBufferSource);
  }

  /** Every sounding oscillator (not a modulator) read back through its chain. */
  voices(): Voice[] {
    return this.oscillators()
      .filter((o) => !isModulator(o))
      .map((o) => readVoice(this, o));
  }

  /** Oscillators that drive a parameter rather than a node. */
  modulators(): Modulator[] {
    return this.oscillators()
      .filter(isModulator)
      .map((o) => {
        const depth = o.outputs[0] as FakeGain;
        const target = depth.outputs[0] as FakeParam;
        return {
          type: o.type,
          frequency: o.frequency.value,
          depth: depth.gain.value,
          base: target.value,
          start: o.startAt,
          stop: o.stopAt,
        };
      });
  }
}

export class FakeOfflineContext extends FakeAudioContext {
  renderCalls = 0;
  /** Set to make the render fail. */
  renderError: Error | null = null;
  /** The rendered samples; silence unless set. */
  samples: ((channel: number, frame: number) => number) | null = null;
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    sampleRate: number,
  ) {
    super(sampleRate);
  }
  /** The buffer the last render gave. */
  rendered: FakeBuffer | null = null;
  /** The impulse the reverb held when the render started. */
  renderedImpulse: FakeBuffer | null = null;
  startRendering() {
    this.renderCalls += 1;
    this.renderedImpulse = this.reverb().buffer;
    if (this.renderError) return Promise.reject(this.renderError);
    const rendered = new FakeBuffer(this.numberOfChannels, this.length, this.sampleRate);
    const samples = this.samples;
    if (samples) rendered.data.forEach((data, c) => data.forEach((_, i) => (data[i] = samples(c, i))));
    this.rendered = rendered;
    return Promise.resolve(rendered);
  }
  asOffline(): OfflineEffectContext {
    return this as unknown as OfflineEffectContext;
  }
}

function isModulator(oscillator: FakeOscillator): boolean {
  return oscillator.outputs.every((t) => t instanceof FakeNode && t.outputs.every((p) => p instanceof FakeParam));
}

export interface Modulator {
  readonly type: string;
  readonly frequency: number;
  readonly depth: number;
  /** The value of the parameter it swings. */
  readonly base: number;
  readonly start: number | null;
  readonly stop: number | null;
}

export interface Voice {
  readonly type: string;
  readonly start: number | null;
  readonly stop: number | null;
  readonly baseFrequency: number;
  readonly frequency: readonly ParamEvent[];
  /** The nodes between the oscillator and the envelope, by kind. */
  readonly chain: readonly string[];
  readonly envelope: readonly ParamEvent[];
  readonly pan: number;
  readonly dry: number;
  readonly wet: number;
}

function readVoice(context: FakeAudioContext, oscillator: FakeOscillator): Voice {
  const chain: string[] = [];
  let node: FakeNode = oscillator;
  let previous: FakeNode = oscillator;
  while (!(node instanceof FakePanner)) {
    const next = node.outputs.find((t): t is FakeNode => t instanceof FakeNode);
    if (!next) throw new Error('voice does not reach a panner');
    if (node !== oscillator) chain.push(describe(node));
    previous = node;
    node = next;
  }
  if (!(previous instanceof FakeGain)) throw new Error('no envelope before the panner');
  chain.pop();
  const sends = node.outputs.filter((t): t is FakeGain => t instanceof FakeGain);
  const dry = sends.find((g) => g.outputs.includes(context.master()));
  const wet = sends.find((g) => g.outputs.includes(context.reverb()));
  if (!dry || !wet || sends.length !== 2) throw new Error('panner is not routed to master and reverb');
  return {
    type: oscillator.type,
    start: oscillator.startAt,
    stop: oscillator.stopAt,
    baseFrequency: oscillator.frequency.value,
    frequency: oscillator.frequency.events,
    chain,
    envelope: previous.gain.events,
    pan: node.pan.value,
    dry: dry.gain.value,
    wet: wet.gain.value,
  };
}

function describe(node: FakeNode): string {
  if (node instanceof FakeFilter) return `${node.type} ${node.frequency.value} Q${node.Q.value}`;
  if (node instanceof FakeGain) return `gain ${node.gain.value}`;
  return node.kind;
}
