// Recording fakes for camera and screen sharing: streams and tracks with
// events, transceivers, and a mesh that hands out connections and readiness.
import type { VoiceParticipant } from '../codec';
import { FakeStream, FakeTrack } from './fakes';
import type { MeshAccess } from './video';

type Listener = () => void;

class Events {
  private readonly map = new Map<string, Listener[]>();
  addEventListener(type: string, listener: Listener) {
    this.map.set(type, [...(this.map.get(type) ?? []), listener]);
  }
  emit(type: string) {
    (this.map.get(type) ?? []).forEach((l) => l());
  }
}

export class FakeMediaTrack extends FakeTrack {
  contentHint = '';
  private readonly events = new Events();
  addEventListener(type: string, listener: Listener) {
    this.events.addEventListener(type, listener);
  }
  /** The system ended the capture (its own stop control). */
  end() {
    this.stopped = true;
    this.events.emit('ended');
  }
}

export class FakeMediaStream extends FakeStream {
  private readonly events = new Events();
  constructor(tracks: FakeMediaTrack[]) {
    super(tracks);
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  addEventListener(type: string, listener: Listener) {
    this.events.addEventListener(type, listener);
  }
  removeTrack(track: FakeTrack) {
    this.tracks.splice(this.tracks.indexOf(track), 1);
    this.events.emit('removetrack');
  }
}

export const mediaStream = (...kinds: Array<'audio' | 'video'>) =>
  new FakeMediaStream(kinds.map((k) => new FakeMediaTrack(k)));
export const asMedia = (s: FakeMediaStream) => s as unknown as MediaStream;

export class FakeTransceiver {
  stopped = false;
  failStop = false;
  constructor(
    readonly track: FakeTrack,
    readonly init: RTCRtpTransceiverInit,
  ) {}
  stop() {
    if (this.failStop) throw new Error('durdurulamadi');
    this.stopped = true;
  }
}

export class FakeVideoConnection {
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'connected';
  iceConnectionState: RTCIceConnectionState = 'connected';
  readonly transceivers: FakeTransceiver[] = [];
  stats: Array<Record<string, unknown>> = [];
  addTransceiver(track: FakeTrack, init: RTCRtpTransceiverInit) {
    const t = new FakeTransceiver(track, init);
    this.transceivers.push(t);
    return t;
  }
  async getStats() {
    return new Map(this.stats.map((s, i) => [String(i), s]));
  }
  live() {
    return this.transceivers.filter((t) => !t.stopped);
  }
}

export interface SentSignal {
  to: string;
  kind: string;
  data: unknown;
}

/** The mesh as the video side sees it; readiness is held until a test lets it go. */
export class FakeMesh implements MeshAccess {
  readonly sent: SentSignal[] = [];
  readonly peers = new Map<string, FakeVideoConnection>();
  private readonly held = new Map<string, Array<() => void>>();
  holdReadiness = false;
  constructor(public own: string) {}
  ownId() {
    return this.own;
  }
  connection(peer: string) {
    return this.peers.get(peer) as unknown as RTCPeerConnection | undefined;
  }
  pc(peer: string) {
    return this.peers.get(peer)!;
  }
  connect(...peers: string[]) {
    for (const p of peers) this.peers.set(p, new FakeVideoConnection());
    return this;
  }
  whenReady(peer: string): Promise<void> {
    if (!this.holdReadiness) return Promise.resolve();
    return new Promise((resolve) => this.held.set(peer, [...(this.held.get(peer) ?? []), resolve]));
  }
  release(peer: string) {
    const list = this.held.get(peer) ?? [];
    this.held.delete(peer);
    list.forEach((r) => r());
  }
  async sendSignal(to: string, kind: string, data: unknown) {
    this.sent.push({ to, kind, data });
  }
  localStream() {
    return null;
  }
  /** The video payloads sent, as "to op tur". */
  videoSent() {
    return this.sent
      .filter((s) => s.kind === 'video')
      .map((s) => {
        const d = s.data as { op: string; tur: string };
        return `${s.to} ${d.op} ${d.tur}`;
      });
  }
}

export function participant(userId: string, extra: Partial<VoiceParticipant> = {}): VoiceParticipant {
  return {
    userId, username: `u${userId}`, selfMute: false, selfDeaf: false, isMe: false, avatar: '',
    selfVideo: false, selfStream: false, ...extra,
  };
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
