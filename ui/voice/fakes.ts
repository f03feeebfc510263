// Recording fakes of the webview's media and WebRTC objects for the voice tests.
import { vi } from 'vitest';
import type { VoiceContextOptions, VoiceLog } from './env';

let counter = 0;

export class FakeTrack {
  readonly id = `iz-${++counter}`;
  enabled = true;
  stopped = false;
  readonly constraints: MediaTrackConstraints[] = [];
  refuseConstraints = false;
  constructor(
    readonly kind: 'audio' | 'video' = 'audio',
    readonly deviceId = '',
  ) {}
  stop() {
    this.stopped = true;
  }
  applyConstraints(c: MediaTrackConstraints) {
    this.constraints.push(c);
    return this.refuseConstraints ? Promise.reject(new Error('reddedildi')) : Promise.resolve();
  }
  getSettings() {
    return { deviceId: this.deviceId };
  }
}

export class FakeStream {
  readonly id = `akis-${++counter}`;
  constructor(readonly tracks: FakeTrack[]) {}
  getTracks() {
    return this.tracks;
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
}

export const asStream = (s: FakeStream) => s as unknown as MediaStream;

export class FakeNode {
  readonly targets: unknown[] = [];
  readonly port = { messages: [] as unknown[], postMessage: (m: unknown) => this.port.messages.push(m) };
  fftSize = 0;
  level = 0;
  /** A source node's value and whether it plays (constant sources). */
  readonly offset = { value: 1 };
  playing = false;
  // The web's default for a node that mixes its inputs.
  channelCount = 2;
  connect(target: unknown) {
    this.targets.push(target);
  }
  disconnect() {
    this.targets.length = 0;
  }
  start() {
    this.playing = true;
  }
  stop() {
    this.playing = false;
  }
  getFloatTimeDomainData(buffer: Float32Array) {
    buffer.fill(this.level);
  }
}

export class FakeAudioContext {
  closed = false;
  resumed = false;
  suspended = false;
  readonly modules: string[] = [];
  readonly sources: FakeNode[] = [];
  readonly analysers: FakeNode[] = [];
  readonly destinations: Array<FakeNode & { stream: FakeStream }> = [];
  readonly constantSources: FakeNode[] = [];
  failModule = false;
  /** A context that never starts: resume() does not settle. */
  stuck = false;
  readonly audioWorklet = {
    addModule: (url: string) => {
      this.modules.push(url);
      return this.failModule ? Promise.reject(new Error('worklet yok')) : Promise.resolve();
    },
  };
  constructor(readonly options?: VoiceContextOptions) {}
  resume() {
    if (this.stuck) return new Promise<void>(() => {});
    this.resumed = true;
    this.suspended = false;
    return Promise.resolve();
  }
  suspend() {
    this.suspended = true;
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
  createMediaStreamSource() {
    const node = new FakeNode();
    this.sources.push(node);
    return node;
  }
  createAnalyser() {
    const node = new FakeNode();
    this.analysers.push(node);
    return node;
  }
  createConstantSource() {
    const node = new FakeNode();
    this.constantSources.push(node);
    return node;
  }
  createMediaStreamDestination() {
    const node = Object.assign(new FakeNode(), { stream: new FakeStream([new FakeTrack()]) });
    this.destinations.push(node);
    return node;
  }
}

export function recordingLog(): VoiceLog & { lines: Array<[string, unknown[]]> } {
  const lines: Array<[string, unknown[]]> = [];
  return {
    lines,
    info: (...p) => lines.push(['info', p]),
    warn: (...p) => lines.push(['warn', p]),
    error: (...p) => lines.push(['error', p]),
  };
}

export function loggedTexts(log: { lines: Array<[string, unknown[]]> }, level?: string): string[] {
  return log.lines.filter(([l]) => !level || l === level).map(([, p]) => String(p[0]));
}

export class FakeSender {
  constructor(public track: FakeTrack | null) {}
  replaceTrack = vi.fn((track: FakeTrack | null) => {
    this.track = track;
    return Promise.resolve();
  });
}

type Desc = { type: RTCSdpType; sdp: string };

/**
 * A statistics report that counts the entries a reader takes out of it: the
 * webview builds a script object for each entry a walk or a lookup hands over.
 */
export class FakeStatsReport extends Map<string, Record<string, unknown>> {
  taken = 0;
  override get(id: string) {
    const stat = super.get(id);
    if (stat) this.taken++;
    return stat;
  }
  override forEach(visit: (stat: Record<string, unknown>, id: string, report: Map<string, Record<string, unknown>>) => void) {
    super.forEach((stat, id, report) => {
      this.taken++;
      visit(stat, id, report);
    });
  }
}

/** A transceiver as the level poll sees it: its direction and a receiver with a report of its own. */
export class FakeTransceiver {
  readonly receiver: { track: FakeTrack; getStats(): Promise<FakeStatsReport> };
  constructor(
    kind: 'audio' | 'video',
    public currentDirection: RTCRtpTransceiverDirection | null,
    public stats: Array<Record<string, unknown>> = [],
  ) {
    const track = new FakeTrack(kind);
    this.receiver = {
      track,
      getStats: async () => {
        const report = new FakeStatsReport(this.stats.map((s, i) => [`${track.id}-${i}`, s]));
        this.reports.push(report);
        return report;
      },
    };
  }
  /** The reports the receiver gave, latest last. */
  readonly reports: FakeStatsReport[] = [];
}

/** Keeps the signalling state machine of a peer connection, with implicit rollback. */
export class FakePeerConnection {
  static created: FakePeerConnection[] = [];
  readonly fingerprint = `sha-256 AA:${++counter}`;
  /** The ICE user fragment of this connection's descriptions (a new one per connection, as in the webview). */
  readonly ufrag = `uf${++counter}`;
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: Desc | null = null;
  remoteDescription: Desc | null = null;
  readonly senders: FakeSender[] = [];
  readonly candidates: RTCIceCandidateInit[] = [];
  readonly calls: string[] = [];
  refuseCandidates = false;
  closed = false;
  /** The whole connection's statistics. */
  stats: Array<Record<string, unknown>> = [];
  readonly transceivers: FakeTransceiver[] = [];
  /** The reports getStats() gave, latest last. */
  readonly reports: FakeStatsReport[] = [];
  onicecandidate: ((e: { candidate: { toJSON(): unknown } | null }) => void) | null = null;
  onsignalingstatechange: (() => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;

  constructor(readonly config: RTCConfiguration) {
    FakePeerConnection.created.push(this);
  }
  private sdp(type: string) {
    return `v=0\r\no=- ${type}\r\na=ice-ufrag:${this.ufrag}\r\na=fingerprint:${this.fingerprint}\r\n`;
  }
  private setState(state: RTCSignalingState) {
    if (this.signalingState === state) return;
    this.signalingState = state;
    this.onsignalingstatechange?.();
  }
  addTrack(track: FakeTrack) {
    this.calls.push(`addTrack ${track.id}`);
    this.senders.push(new FakeSender(track));
  }
  getSenders() {
    return this.senders;
  }
  getTransceivers() {
    return this.transceivers;
  }
  async createOffer(): Promise<Desc> {
    this.calls.push('createOffer');
    return { type: 'offer', sdp: this.sdp('offer') };
  }
  async createAnswer(): Promise<Desc> {
    this.calls.push('createAnswer');
    return { type: 'answer', sdp: this.sdp('answer') };
  }
  async setLocalDescription(d?: Desc) {
    // As in the webview, the state changes a little after the call, not within it.
    await Promise.resolve();
    const desc = d ?? { type: this.signalingState === 'have-remote-offer' ? 'answer' : 'offer', sdp: this.sdp('yeni') };
    this.calls.push(`setLocal ${desc.type}`);
    this.localDescription = desc as Desc;
    this.setState(desc.type === 'offer' ? 'have-local-offer' : 'stable');
  }
  async setRemoteDescription(d: Desc) {
    await Promise.resolve();
    this.calls.push(`setRemote ${d.type}`);
    if (d.type === 'answer' && this.signalingState !== 'have-local-offer') throw new Error('yanlis durum');
    this.remoteDescription = d;
    this.setState(d.type === 'offer' ? 'have-remote-offer' : 'stable');
  }
  async addIceCandidate(c: RTCIceCandidateInit) {
    this.calls.push(`addIce ${c.candidate}`);
    if (this.refuseCandidates) throw new Error('aday reddedildi');
    this.candidates.push(c);
  }
  async getStats() {
    const report = new FakeStatsReport(this.stats.map((s, i) => [String(i), s]));
    this.reports.push(report);
    return report;
  }
  close() {
    this.closed = true;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
  }
  emitCandidate(candidate: string) {
    this.onicecandidate?.({ candidate: { toJSON: () => ({ candidate, sdpMid: '0' }) } });
  }
}
