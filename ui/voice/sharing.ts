// Camera and screen sharing beside the mesh. Video rides the voice
// connections but only to peers that ask for it ("izle"); before adding its
// tracks the sender declares which stream id is which kind ("tanim"), so the
// receiver can tell a camera from a screen. The stage reads the published
// video snapshot.
import type { VoiceParticipant } from '../codec';
import type { YayinKalitesi } from '../prefs';
import type { VoiceLog } from './env';
import {
  CAMERA_CAPTURE,
  parseVideoSignal,
  SCREEN_PRESETS,
  screenCaptureRequest,
  screenContentHint,
  VIDEO_KINDS,
  videoEncodings,
  type ScreenPreset,
  type VideoKind,
} from './screen';
import type { MeshAccess, VideoSide } from './video';

export interface RemoteStreams {
  kamera?: MediaStream;
  ekran?: MediaStream;
}

export interface VideoSnapshot {
  readonly kamera: MediaStream | null;
  readonly ekran: MediaStream | null;
  readonly uzak: ReadonlyMap<string, Readonly<RemoteStreams>>;
  readonly izlenen: string | null;
}

export interface SharingDeps {
  mesh: MeshAccess;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  getDisplayMedia(options: DisplayMediaStreamOptions): Promise<MediaStream>;
  /** `voice_set_media`; rejects when the core refuses. */
  setMedia(selfVideo: boolean, selfStream: boolean): Promise<unknown>;
  /** The saved screen-share preset. */
  preset(): YayinKalitesi;
  log: VoiceLog;
}

/** What the stage and the controls use. */
export interface StageVideo {
  snapshot(): VideoSnapshot;
  subscribe(listener: () => void): () => void;
  startCamera(): Promise<void>;
  stopCamera(): Promise<void>;
  startScreen(): Promise<boolean>;
  stopScreen(): Promise<void>;
  watch(peer: string | null): void;
}

type PerKind<T> = Record<VideoKind, T>;

function perPeer<K, V>(map: Map<string, Map<K, V>>, peer: string): Map<K, V> {
  let inner = map.get(peer);
  if (!inner) {
    inner = new Map();
    map.set(peer, inner);
  }
  return inner;
}

function sumStats(report: RTCStatsReport) {
  const out = { videoGiden: 0, videoGelen: 0, sesGiden: 0, sesGelen: 0, kare: 0, genislik: 0 };
  report.forEach(
    (s: { type?: string; kind?: string; bytesSent?: number; bytesReceived?: number; framesDecoded?: number; frameWidth?: number }) => {
      const video = s.kind === 'video';
      if (s.type === 'outbound-rtp') {
        if (video) out.videoGiden += s.bytesSent ?? 0;
        else if (s.kind === 'audio') out.sesGiden += s.bytesSent ?? 0;
      } else if (s.type === 'inbound-rtp') {
        if (video) {
          out.videoGelen += s.bytesReceived ?? 0;
          out.kare += s.framesDecoded ?? 0;
          out.genislik = Math.max(out.genislik, s.frameWidth ?? 0);
        } else if (s.kind === 'audio') out.sesGelen += s.bytesReceived ?? 0;
      }
    },
  );
  return out;
}

/**
 * Whether a refused display capture is the user closing the system's picker.
 * Chromium names every refusal NotAllowedError; only "Permission denied"
 * (optionally "by user") is the user's answer. "Invalid state" (capture not
 * enabled in the webview) or "by system" is a fault the user must see.
 */
function isPickerCancel(error: unknown): boolean {
  const { name, message } = (error ?? {}) as { name?: unknown; message?: unknown };
  return name === 'NotAllowedError' && typeof message === 'string' && /^permission denied( by user)?\.?$/i.test(message.trim());
}

export class VideoSharing implements VideoSide, StageVideo {
  private readonly own: PerKind<MediaStream | null> = { kamera: null, ekran: null };
  private readonly capturing: PerKind<boolean> = { kamera: false, ekran: false };
  private readonly announced: PerKind<boolean> = { kamera: false, ekran: false };
  /** Per kind, set once a snapshot has shown the own flag on since the announcement. */
  private readonly shown: PerKind<boolean> = { kamera: false, ekran: false };
  private readonly watchers: PerKind<Set<string>> = { kamera: new Set(), ekran: new Set() };
  private readonly outgoing = new Map<string, Map<VideoKind, RTCRtpTransceiver[]>>();
  private readonly declared = new Map<string, Map<string, VideoKind>>();
  private readonly remote = new Map<string, RemoteStreams>();
  private readonly requested = new Map<string, Set<VideoKind>>();
  private watched: string | null = null;
  /** The tail of the announcements to the core. */
  private announcements: Promise<unknown> = Promise.resolve();
  private participants: readonly VoiceParticipant[] = [];
  private screenPreset: ScreenPreset = SCREEN_PRESETS['720p60'];
  /** Grows with every teardown, so a capture that finishes late knows its session is gone. */
  private session = 0;
  private readonly listeners = new Set<() => void>();
  private current: VideoSnapshot = { kamera: null, ekran: null, uzak: new Map(), izlenen: null };

  constructor(private readonly deps: SharingDeps) {}

  // --- video snapshot ---

  snapshot = (): VideoSnapshot => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(): void {
    const uzak = new Map<string, RemoteStreams>();
    this.remote.forEach((streams, peer) => uzak.set(peer, { ...streams }));
    this.current = { kamera: this.own.kamera, ekran: this.own.ekran, uzak, izlenen: this.watched };
    this.listeners.forEach((listener) => listener());
  }

  // --- hooks called by the mesh ---

  handleSignal(peer: string, data: unknown): void {
    const signal = parseVideoSignal(data);
    if (!signal) return;
    switch (signal.op) {
      case 'izle':
        this.watchers[signal.tur].add(peer);
        void this.sendTo(peer, signal.tur);
        break;
      case 'birak':
        this.watchers[signal.tur].delete(peer);
        this.stopSending(peer, signal.tur);
        break;
      case 'tanim':
        perPeer(this.declared, peer).set(signal.akis, signal.tur);
        break;
    }
  }

  handleTrack(peer: string, event: RTCTrackEvent): boolean {
    const stream = event.streams[0];
    const kind = stream ? this.declared.get(peer)?.get(stream.id) : undefined;
    // Undeclared video is taken and never shown; undeclared audio is the peer's voice.
    if (!stream || !kind) return event.track.kind === 'video';
    const entry = this.remote.get(peer) ?? {};
    if (entry[kind] !== stream) {
      entry[kind] = stream;
      this.remote.set(peer, entry);
      stream.addEventListener('removetrack', () => {
        if (stream.getTracks().length === 0 && this.remote.get(peer)?.[kind] === stream) this.removeRemote(peer, kind);
      });
    }
    this.publish();
    return true;
  }

  updateRequests(): void {
    const own = this.deps.mesh.ownId();
    for (const p of this.participants) {
      if (p.isMe || p.userId === own || !this.deps.mesh.connection(p.userId)) continue;
      const wanted = new Set<VideoKind>();
      if (p.selfVideo) wanted.add('kamera');
      if (p.selfStream && this.watched === p.userId) wanted.add('ekran');
      const requested = this.requested.get(p.userId) ?? new Set<VideoKind>();
      this.requested.set(p.userId, requested);
      for (const kind of VIDEO_KINDS) {
        if (wanted.has(kind) && !requested.has(kind)) {
          requested.add(kind);
          void this.deps.mesh.sendSignal(p.userId, 'video', { op: 'izle', tur: kind });
        } else if (!wanted.has(kind) && requested.has(kind)) {
          requested.delete(kind);
          void this.deps.mesh.sendSignal(p.userId, 'video', { op: 'birak', tur: kind });
          this.removeRemote(p.userId, kind);
        }
      }
    }
    if (this.watched !== null && !this.participants.some((p) => p.userId === this.watched && p.selfStream)) {
      this.watched = null;
      this.publish();
    }
  }

  clearPeer(peer: string): void {
    this.outgoing.delete(peer);
    this.declared.delete(peer);
    this.requested.delete(peer);
    VIDEO_KINDS.forEach((kind) => this.watchers[kind].delete(peer));
    if (this.remote.delete(peer)) this.publish();
  }

  keepParticipants(participants: readonly VoiceParticipant[], me: VoiceParticipant | undefined): void {
    this.participants = participants;
    if (!me) return;
    // The core says the flag is off (another room joined, or a refused state): follow it quietly.
    // Only a snapshot newer than the announcement counts: one taken before the core recorded it
    // (camera and screen started together) can come after the core's answer, and shows the flag off.
    this.follow('kamera', me.selfVideo);
    this.follow('ekran', me.selfStream);
  }

  private follow(kind: VideoKind, on: boolean): void {
    if (!this.own[kind] || !this.announced[kind]) return;
    if (on) this.shown[kind] = true;
    else if (this.shown[kind]) this.stopOwn(kind);
  }

  leaveSession(): void {
    this.session += 1;
    VIDEO_KINDS.forEach((kind) => {
      if (this.own[kind]) this.stopOwn(kind);
    });
    this.participants = [];
    if (this.watched !== null) {
      this.watched = null;
      this.publish();
    }
  }

  // --- sending to peers ---

  private async sendTo(peer: string, kind: VideoKind): Promise<void> {
    const stream = this.own[kind];
    if (!stream) return; // starting it later sends it to every watcher
    const entries = perPeer(this.outgoing, peer);
    if (entries.has(kind)) return;
    const marker: RTCRtpTransceiver[] = [];
    entries.set(kind, marker);
    const entry = () => this.outgoing.get(peer)?.get(kind);
    const before = this.deps.mesh.connection(peer);

    await this.deps.mesh.whenReady(peer);
    const pc = this.deps.mesh.connection(peer);
    if (!pc || pc !== before || this.own[kind] !== stream || entry() !== marker) {
      if (entry() === marker) this.outgoing.get(peer)?.delete(kind);
      return;
    }
    await this.deps.mesh.sendSignal(peer, 'video', { op: 'tanim', akis: stream.id, tur: kind });
    if (this.deps.mesh.connection(peer) !== pc || entry() !== marker) return;

    const preset = this.screenPreset;
    const transceivers = stream.getTracks().map((track) =>
      pc.addTransceiver(track, {
        direction: 'sendonly',
        streams: [stream],
        ...(track.kind === 'video' ? { sendEncodings: videoEncodings(kind, preset) } : {}),
      }),
    );
    this.outgoing.get(peer)?.set(kind, transceivers);
  }

  private stopSending(peer: string, kind: VideoKind): void {
    const entries = this.outgoing.get(peer);
    const transceivers = entries?.get(kind);
    entries?.delete(kind);
    if (!transceivers || transceivers.length === 0) return;
    const pc = this.deps.mesh.connection(peer);
    if (!pc || pc.signalingState === 'closed') return;
    for (const transceiver of transceivers) {
      try {
        transceiver.stop();
      } catch (error) {
        this.deps.log.warn('[goruntu] iz cikarilamadi:', error);
      }
    }
  }

  private removeRemote(peer: string, kind: VideoKind): void {
    const entry = this.remote.get(peer);
    if (!entry || !entry[kind]) return;
    delete entry[kind];
    if (!entry.kamera && !entry.ekran) this.remote.delete(peer);
    this.publish();
  }

  /** Stops the own stream of a kind without telling the core. */
  private stopOwn(kind: VideoKind): void {
    const stream = this.own[kind];
    stream?.getTracks().forEach((track) => track.stop());
    [...this.outgoing.keys()].forEach((peer) => this.stopSending(peer, kind));
    this.watchers[kind].clear();
    this.announced[kind] = false;
    this.shown[kind] = false;
    this.own[kind] = null;
    this.publish();
  }

  private shareToWatchers(kind: VideoKind): void {
    this.watchers[kind].forEach((peer) => void this.sendTo(peer, kind));
  }

  // --- own camera and screen ---

  /**
   * Tells the core what is on now. One announcement at a time, each with the
   * flags as they are when it goes: camera and screen started together then
   * reach the core, and its record, in order, the last one with both.
   */
  private announce(): Promise<unknown> {
    const sent = this.announcements.then(() => this.deps.setMedia(this.own.kamera !== null, this.own.ekran !== null));
    this.announcements = sent.catch(() => undefined);
    return sent;
  }

  async startCamera(): Promise<void> {
    if (this.own.kamera || this.capturing.kamera || !this.deps.mesh.ownId()) return;
    const session = this.session;
    this.capturing.kamera = true;
    let stream: MediaStream;
    try {
      stream = await this.deps.getUserMedia(CAMERA_CAPTURE);
    } finally {
      this.capturing.kamera = false;
    }
    if (session !== this.session) {
      stream.getTracks().forEach((track) => track.stop());
      return;
    }
    this.own.kamera = stream;
    this.publish();
    try {
      await this.announce();
    } catch (error) {
      if (this.own.kamera === stream) this.stopOwn('kamera');
      throw error;
    }
    if (this.own.kamera !== stream) return; // stopped while the core answered
    this.announced.kamera = true;
    this.shareToWatchers('kamera');
  }

  async stopCamera(): Promise<void> {
    if (!this.own.kamera) return;
    this.stopOwn('kamera');
    try {
      await this.announce();
    } catch (error) {
      this.deps.log.warn('[goruntu] kamera kapatma bildirilemedi:', error);
    }
  }

  async startScreen(): Promise<boolean> {
    if (this.own.ekran || this.capturing.ekran || !this.deps.mesh.ownId()) return false;
    const session = this.session;
    const preset = SCREEN_PRESETS[this.deps.preset()];
    this.capturing.ekran = true;
    let stream: MediaStream;
    try {
      stream = await this.deps.getDisplayMedia(screenCaptureRequest(preset));
    } catch (error) {
      if (isPickerCancel(error)) return false;
      throw error;
    } finally {
      this.capturing.ekran = false;
    }
    if (session !== this.session) {
      stream.getTracks().forEach((track) => track.stop());
      return false;
    }
    for (const track of stream.getTracks()) {
      if (track.kind === 'video') {
        track.contentHint = screenContentHint(preset);
        // The system's own "stop sharing" control ends the track.
        track.addEventListener('ended', () => {
          if (this.own.ekran === stream) void this.stopScreen();
        });
      } else {
        track.contentHint = 'music';
      }
    }
    this.own.ekran = stream;
    this.screenPreset = preset;
    this.publish();
    try {
      await this.announce();
    } catch (error) {
      if (this.own.ekran === stream) this.stopOwn('ekran');
      throw error;
    }
    if (this.own.ekran !== stream) return false;
    this.announced.ekran = true;
    this.shareToWatchers('ekran');
    return true;
  }

  async stopScreen(): Promise<void> {
    if (!this.own.ekran) return;
    this.stopOwn('ekran');
    try {
      await this.announce();
    } catch (error) {
      this.deps.log.warn('[goruntu] yayin durdurma bildirilemedi:', error);
    }
  }

  watch = (peer: string | null): void => {
    this.watched = peer;
    this.updateRequests();
    this.publish();
  };

  // --- diagnostics ---

  async statistics(): Promise<unknown> {
    const peers = this.participants.filter((p) => !p.isMe && this.deps.mesh.connection(p.userId)).map((p) => p.userId);
    const esler: Record<string, unknown> = {};
    const baglanti: Record<string, unknown> = {};
    const sesOgesi: Record<string, unknown> = {};
    for (const peer of peers) {
      const pc = this.deps.mesh.connection(peer);
      if (!pc) continue;
      esler[peer] = sumStats(await pc.getStats());
      baglanti[peer] = { durum: pc.connectionState, ice: pc.iceConnectionState, sinyal: pc.signalingState };
      const element = this.deps.mesh.audioElement?.(peer);
      const source = element?.srcObject as MediaStream | null | undefined;
      if (element) {
        sesOgesi[peer] = {
          akis: source?.id ?? null,
          sesIzi: source?.getAudioTracks().length ?? 0,
          goruntuIzi: source?.getVideoTracks().length ?? 0,
          caliyor: !element.paused,
        };
      }
    }
    const uzak: Record<string, VideoKind[]> = {};
    const uzakAkis: Record<string, { kamera: string | null; ekran: string | null }> = {};
    this.remote.forEach((streams, peer) => {
      uzak[peer] = VIDEO_KINDS.filter((kind) => streams[kind]);
      uzakAkis[peer] = { kamera: streams.kamera?.id ?? null, ekran: streams.ekran?.id ?? null };
    });
    return {
      esler,
      kamera: this.own.kamera !== null,
      ekran: this.own.ekran !== null,
      ekranSesi: this.own.ekran?.getAudioTracks().length ?? 0,
      izleyiciler: { kamera: [...this.watchers.kamera], ekran: [...this.watchers.ekran] },
      uzak,
      uzakAkis,
      sesOgesi,
      baglanti,
      izlenen: this.watched,
    };
  }
}
