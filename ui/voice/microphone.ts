// The local side of a voice session: the ICE list, the microphone behind the
// noise pipeline (or raw, or a silent stream when none can be opened), the
// retry loop while it is unavailable, and re-opening it on a device change
// without renegotiating any connection.
import { MICROPHONE_CONSTRAINTS, type AudioEnv } from './env';
import { buildNoisePipeline, dropNoiseContext, peerStreamDestination, startNoiseContext, type NoisePipeline } from './noise';
import type { NoiseContext } from './noise-context';
import { SpareNoiseContext } from './spare-noise-context';
import { ownContextMeter, type LevelMeter } from './speaking';
import { createUnheardContext } from './unheard-context';

export const MICROPHONE_RETRY_MS = 3000;

export interface LocalAudioHooks {
  /** Every open peer connection, whose senders get a re-opened track. */
  connections(): Iterable<RTCPeerConnection>;
  /** The local stream was replaced (the level analyser follows it). */
  streamReplaced(stream: MediaStream): void;
}

interface Opened {
  stream: MediaStream;
  pipeline: NoisePipeline | null;
}

function release(opened: Opened): void {
  if (opened.pipeline) opened.pipeline.birak();
  else opened.stream.getTracks().forEach((t) => t.stop());
}

export class LocalAudio {
  private local: MediaStream | null = null;
  private pipeline: NoisePipeline | null = null;
  private pending: Promise<MediaStream | null> | null = null;
  private ice: RTCIceServer[] = [];
  private silent: AudioContext | null = null;
  private unavailable = false;
  private readonly listeners = new Set<(unavailable: boolean) => void>();
  private retry: { interval: ReturnType<typeof setInterval>; unlisten: () => void } | null = null;
  private retrying = false;
  // Bumped by the teardown: an acquisition that finishes after it keeps nothing.
  private session = 0;
  // The pipeline's context between rooms.
  private readonly spare = new SpareNoiseContext();

  constructor(
    private readonly env: AudioEnv,
    private readonly hooks: LocalAudioHooks,
  ) {}

  localStream(): MediaStream | null {
    return this.local;
  }

  iceServers(): RTCIceServer[] {
    return this.ice;
  }

  noisePipeline(): NoisePipeline | null {
    return this.pipeline;
  }

  /** The pipeline's own meter for its stream; any other stream is measured in a context of its own. */
  levelMeter(stream: MediaStream): LevelMeter {
    if (this.pipeline && this.pipeline.akis === stream) return this.pipeline.meter;
    return ownContextMeter(createUnheardContext(this.env), stream);
  }

  microphoneUnavailable(): boolean {
    return this.unavailable;
  }

  /** One acquisition per session, shared by every caller. */
  ensureLocalStream(): Promise<MediaStream | null> {
    if (!this.pending) this.pending = this.acquire();
    return this.pending;
  }

  private async acquire(): Promise<MediaStream | null> {
    const session = this.session;
    // The ICE list and the microphone are fetched side by side; both are
    // there before any connection is made.
    const ice = this.loadIceServers(session);
    const opening = this.open(true);
    opening.catch(() => {});
    await ice;
    try {
      const opened = await opening;
      if (session !== this.session) {
        release(opened);
        return null;
      }
      this.local = opened.stream;
      this.pipeline = opened.pipeline;
      this.setUnavailable(false);
    } catch (error) {
      if (session !== this.session) return null;
      this.env.log.error('[ses] mikrofon alinamadi:', error);
      this.local = this.silentStream();
      this.setUnavailable(true);
      this.startRetry();
    }
    return this.local;
  }

  private async loadIceServers(session: number): Promise<void> {
    let servers: RTCIceServer[] = [];
    try {
      const reply: unknown = JSON.parse(await this.env.fetchIceServers());
      if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
        throw new Error(`ICE yaniti nesne degil: ${JSON.stringify(reply)}`);
      }
      const list = (reply as { ice_servers?: unknown }).ice_servers;
      servers = Array.isArray(list) ? (list as RTCIceServer[]) : [];
      this.env.log.info(`[ses] ICE sunucu sayisi: ${servers.length}`);
    } catch (error) {
      this.env.log.warn('[ses] ICE listesi alinamadi, host adaylariyla devam:', error);
    }
    if (session === this.session) this.ice = servers;
  }

  /**
   * Opens the microphone (saved device, else the default) behind the noise
   * pipeline. With `early` the pipeline's context starts while the microphone
   * opens; a retry with no microphone in sight does not start one every time.
   */
  private async open(early: boolean): Promise<Opened> {
    const on = this.env.noiseSuppression();
    let noise: Promise<NoiseContext> | null = null;
    if (early) {
      noise = startNoiseContext(this.env, this.spare);
      noise.catch(() => {});
    }
    let raw: MediaStream;
    try {
      raw = await this.openRaw();
    } catch (error) {
      if (noise) dropNoiseContext(noise, this.spare);
      throw error;
    }
    try {
      const started = await (noise ?? startNoiseContext(this.env, this.spare));
      const pipeline = buildNoisePipeline(raw, on, this.env, started, this.spare);
      return { stream: pipeline.akis, pipeline };
    } catch (error) {
      this.env.log.warn('[ses] gurultu engelleme yuklenemedi, ham mikrofona dusuluyor:', error);
      const track = raw.getAudioTracks()[0];
      if (on && track) {
        // The webview's own suppression stands in; a refusal leaves the track as it is.
        await track.applyConstraints({ ...MICROPHONE_CONSTRAINTS, noiseSuppression: true }).catch(() => {});
      }
      return { stream: raw, pipeline: null };
    }
  }

  private async openRaw(): Promise<MediaStream> {
    const deviceId = this.env.inputDevice();
    let raw: MediaStream | null = null;
    if (deviceId) {
      try {
        raw = await this.env.getUserMedia({ audio: { deviceId: { exact: deviceId }, ...MICROPHONE_CONSTRAINTS } });
      } catch (error) {
        this.env.log.warn('[ses] kayitli mikrofon acilamadi, varsayilana dusuluyor:', error);
      }
    }
    return raw ?? (await this.env.getUserMedia({ audio: { ...MICROPHONE_CONSTRAINTS } }));
  }

  private silentStream(): MediaStream {
    const context = createUnheardContext(this.env);
    this.silent = context;
    return peerStreamDestination(context).stream;
  }

  /**
   * Re-opens the microphone with the current settings and puts its track into
   * every sender that carried the old one. Rejects when it cannot be opened;
   * the current stream then stays in use. Nothing happens outside a session.
   */
  async reacquire(): Promise<void> {
    if (!this.local) return;
    const session = this.session;
    const opened = await this.open(!this.unavailable);
    const old = this.local;
    if (session !== this.session || !old) {
      release(opened);
      return;
    }
    const track = opened.stream.getAudioTracks()[0];
    if (track) {
      const oldTrack = old.getAudioTracks()[0];
      track.enabled = oldTrack ? oldTrack.enabled : true;
      for (const pc of this.hooks.connections()) {
        for (const sender of pc.getSenders()) {
          if (!oldTrack || sender.track !== oldTrack) continue;
          await sender.replaceTrack(track).catch((error: unknown) => {
            this.env.log.warn('[ses] mikrofon izi degistirilemedi:', error);
          });
        }
      }
      oldTrack?.stop();
      this.pipeline?.birak();
      this.pipeline = opened.pipeline;
      this.local = opened.stream;
      this.pending = Promise.resolve(opened.stream);
    } else {
      release(opened);
    }
    if (this.unavailable) {
      this.closeSilent();
      this.stopRetry();
      this.setUnavailable(false);
    }
    if (this.local) this.hooks.streamReplaced(this.local);
  }

  /** Switches the running pipeline to the saved setting; nothing without one. */
  applyNoiseSetting(): void {
    this.pipeline?.ayarla(this.env.noiseSuppression());
  }

  setEnabled(enabled: boolean): void {
    this.local?.getAudioTracks().forEach((t) => {
      t.enabled = enabled;
    });
  }

  subscribeUnavailable(listener: (unavailable: boolean) => void): () => void {
    this.listeners.add(listener);
    listener(this.unavailable);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private setUnavailable(value: boolean): void {
    if (value === this.unavailable) return;
    this.unavailable = value;
    this.listeners.forEach((listener) => listener(value));
  }

  private startRetry(): void {
    if (this.retry) return;
    const tick = () => void this.retryOnce();
    this.retry = { interval: setInterval(tick, MICROPHONE_RETRY_MS), unlisten: this.env.onFocus(tick) };
  }

  private stopRetry(): void {
    if (!this.retry) return;
    clearInterval(this.retry.interval);
    this.retry.unlisten();
    this.retry = null;
  }

  async retryOnce(): Promise<void> {
    if (!this.unavailable || !this.local || this.retrying) return;
    this.retrying = true;
    try {
      await this.reacquire();
      this.env.log.info('[ses] mikrofon yeniden denendi: acildi');
    } catch {
      // Still no microphone: the next tick or focus tries again.
    } finally {
      this.retrying = false;
    }
  }

  private closeSilent(): void {
    const context = this.silent;
    this.silent = null;
    if (context) void context.close().catch(() => {});
  }

  /** The session's end: tracks stopped, pipeline and silent context released, retry stopped. */
  release(): void {
    this.session++;
    this.local?.getTracks().forEach((t) => t.stop());
    this.pipeline?.birak();
    this.pipeline = null;
    this.ice = [];
    this.local = null;
    this.pending = null;
    this.stopRetry();
    this.closeSilent();
    this.setUnavailable(false);
  }
}
