// The WebRTC mesh: one connection to every other participant of the room,
// driven only by the snapshots' participants and the relayed signals. The
// smaller id offers; the offerer ignores colliding offers, the other side
// accepts them. Synchronisations and "restart" signals run strictly one after
// another on one promise chain. Each peer's negotiation steps (own offers,
// the peer's offers and answers) run one after another on a chain of their
// own, so a collision is judged on a settled signalling state, and a change
// asked for while another negotiation is under way is offered once it is done.
import type { VoiceParticipant, WebRtcSignal } from '../codec';
import type { VoiceLog } from './env';
import type { LocalAudio } from './microphone';
import { belongsTo, EarlyCandidates, iceUfrag } from './early-candidates';
import { dtlsFingerprint, inSetUp, isOfferer } from './roles';
import { InboundAudioLevels } from './inbound-levels';
import type { SpeakingIndicator } from './speaking';
import type { MeshAccess, VideoSide } from './video';
import { collectAfterLeave } from './collect-after-leave';

export interface OutputSettings {
  /** 0-100. */
  level: number;
  /** '' = the system default. */
  device: string;
}

export interface MeshDeps {
  createPeerConnection(config: RTCConfiguration): RTCPeerConnection;
  sendSignal(peer: string, kind: string, data: string): Promise<unknown>;
  createAudioElement(): HTMLAudioElement;
  createStream(tracks: MediaStreamTrack[]): MediaStream;
  output(): OutputSettings;
  audio: Pick<LocalAudio, 'ensureLocalStream' | 'localStream' | 'iceServers' | 'setEnabled' | 'release'>;
  speaking: Pick<SpeakingIndicator, 'startAnalyser' | 'closeAnalyser' | 'startPoll' | 'stopPoll'>;
  video(): VideoSide;
  log: VoiceLog;
}

type Description = { type: RTCSdpType; sdp?: string };

function describe(d: RTCSessionDescriptionInit | RTCSessionDescription | null): Description | null {
  return d ? { type: d.type as RTCSdpType, sdp: d.sdp ?? '' } : null;
}

export interface PeerStatistics {
  es: string;
  durum: RTCPeerConnectionState;
  alinanBayt: number;
  gonderilenBayt: number;
}

export class VoiceEngine implements MeshAccess {
  private own = '';
  private readonly peers = new Map<string, RTCPeerConnection>();
  private readonly audioElements = new Map<string, HTMLAudioElement>();
  /** Candidates that came before their connection or its remote description. */
  private readonly early = new EarlyCandidates();
  private readonly ready = new Set<string>();
  private readonly waiters = new Map<string, Array<() => void>>();
  private readonly known = new Set<string>();
  /** Per peer: the tail of its chain of negotiation steps. */
  private readonly steps = new Map<string, Promise<void>>();
  /** Peers that owe a renegotiation: a change came while another negotiation was under way. */
  private readonly owed = new Set<string>();
  private deafened = false;
  private chain: Promise<void> = Promise.resolve();
  private firstSync = true;
  private latest: { participants: readonly VoiceParticipant[]; inVoice: boolean } = { participants: [], inVoice: false };
  private readonly inboundLevels = new InboundAudioLevels();

  constructor(private readonly deps: MeshDeps) {}

  ownId(): string {
    return this.own;
  }

  connection(peer: string): RTCPeerConnection | undefined {
    return this.peers.get(peer);
  }

  connections(): IterableIterator<RTCPeerConnection> {
    return this.peers.values();
  }

  localStream(): MediaStream | null {
    return this.deps.audio.localStream();
  }

  audioElement(peer: string): HTMLMediaElement | undefined {
    return this.audioElements.get(peer);
  }

  whenReady(peer: string): Promise<void> {
    if (this.ready.has(peer) || !this.peers.has(peer)) return Promise.resolve();
    return new Promise((resolve) => {
      const list = this.waiters.get(peer) ?? [];
      list.push(resolve);
      this.waiters.set(peer, list);
    });
  }

  /** Never throws: a failed send is only logged. */
  async sendSignal(peer: string, kind: string, payload: unknown): Promise<void> {
    try {
      await this.deps.sendSignal(peer, kind, JSON.stringify(payload));
    } catch (error) {
      this.deps.log.warn('[ses] sinyal gonderilemedi:', kind, error);
    }
  }

  /**
   * Queues one synchronisation; the returned promise settles when it has run.
   * A queued run works from the newest snapshot, so an older one cannot undo
   * a change (a camera just turned on) that a newer one already shows.
   */
  synchronise(participants: readonly VoiceParticipant[], inVoice: boolean): Promise<void> {
    this.latest = { participants, inVoice };
    return this.enqueue(() => this.runSync(this.latest.participants, this.latest.inVoice), '[ses] esitleme hatasi:');
  }

  private enqueue(run: () => Promise<void>, failure: string): Promise<void> {
    this.chain = this.chain.then(() =>
      run().catch((error: unknown) => {
        this.deps.log.error(failure, error);
      }),
    );
    return this.chain;
  }

  private async runSync(participants: readonly VoiceParticipant[], inVoice: boolean): Promise<void> {
    const first = this.firstSync && inVoice;
    this.firstSync = false;
    if (!inVoice) {
      this.leave();
      return;
    }
    const me = participants.find((p) => p.isMe);
    if (me) this.own = me.userId;
    const others = participants.filter((p) => !p.isMe);

    // After a reload while in a room: every peer drops its old connection to us first.
    if (first) for (const p of others) await this.sendSignal(p.userId, 'restart', {});

    const stream = await this.deps.audio.ensureLocalStream();
    if (!stream) return;
    if (me) {
      this.deps.audio.setEnabled(!(me.selfMute || me.selfDeaf));
      this.deafened = me.selfDeaf;
      this.applyOutputSettings();
    }
    this.deps.speaking.startAnalyser(stream);
    this.deps.speaking.startPoll();
    this.deps.video().keepParticipants(participants, me);

    const present = new Set(others.map((p) => p.userId));
    for (const peer of [...this.peers.keys()]) if (!present.has(peer)) this.closePeer(peer);
    this.early.keepOnly(present);

    for (const p of others) {
      if (this.peers.has(p.userId)) continue;
      if (isOfferer(this.own, p.userId)) await this.makeOffer(p.userId);
      else if (this.known.has(p.userId)) await this.sendSignal(p.userId, 'restart', {});
    }
    this.deps.video().updateRequests();
  }

  private createConnection(peer: string): RTCPeerConnection {
    const pc = this.deps.createPeerConnection({ iceServers: this.deps.audio.iceServers() });
    this.known.add(peer);
    const stream = this.deps.audio.localStream();
    if (stream) stream.getTracks().forEach((track) => pc.addTrack(track, stream));
    const current = () => this.peers.get(peer) === pc;

    pc.onicecandidate = (event) => {
      if (event.candidate) void this.sendSignal(peer, 'ice', event.candidate.toJSON());
    };
    pc.onsignalingstatechange = () => {
      if (!current() || pc.signalingState !== 'stable' || !pc.remoteDescription || this.ready.has(peer)) return;
      this.ready.add(peer);
      this.runWaiters(peer);
      this.deps.video().updateRequests();
    };
    pc.onnegotiationneeded = () => {
      if (current()) void this.renegotiate(peer, pc);
    };
    pc.ontrack = (event) => {
      if (this.deps.video().handleTrack(peer, event)) return;
      this.playRemoteAudio(peer, event);
    };
    pc.onconnectionstatechange = () => {
      this.deps.log.info(`[ses] ${peer} -> ${pc.connectionState}`);
    };
    this.peers.set(peer, pc);
    return pc;
  }

  private playRemoteAudio(peer: string, event: RTCTrackEvent): void {
    let element = this.audioElements.get(peer);
    if (!element) {
      element = this.deps.createAudioElement();
      element.autoplay = true;
      this.audioElements.set(peer, element);
      this.applyOutputTo(element);
    }
    element.srcObject = event.streams[0] ?? this.deps.createStream([event.track]);
    element.play().catch(() => this.deps.log.warn('[ses] uzak ses calinamadi:', peer));
  }

  /** Runs one negotiation step of a peer after the ones before it; a failed step does not stop the next. */
  private step(peer: string, run: () => Promise<void>): Promise<void> {
    const done = (this.steps.get(peer) ?? Promise.resolve()).then(run);
    const tail = done.catch(() => undefined);
    this.steps.set(peer, tail);
    void tail.then(() => {
      if (this.steps.get(peer) === tail) this.steps.delete(peer);
    });
    return done;
  }

  private async makeOffer(peer: string): Promise<void> {
    const pc = this.createConnection(peer);
    await this.step(peer, async () => {
      if (this.peers.get(peer) !== pc) return;
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      await this.sendSignal(peer, 'offer', describe(offer));
    });
  }

  /**
   * Offers the connection's changes (camera and screen tracks added or
   * stopped). The first negotiation carries the initial tracks; a change that
   * comes before it is done, or while another negotiation is under way, is
   * owed and offered as soon as the connection is stable again.
   */
  private renegotiate(peer: string, pc: RTCPeerConnection): Promise<void> {
    return this.step(peer, async () => {
      if (this.peers.get(peer) !== pc) return;
      if (!this.ready.has(peer) || pc.signalingState !== 'stable') {
        this.owed.add(peer);
        return;
      }
      this.owed.delete(peer);
      await pc.setLocalDescription();
      await this.sendSignal(peer, 'offer', describe(pc.localDescription));
    }).catch((error: unknown) => this.deps.log.warn('[goruntu] yeniden muzakere teklifi kurulamadi:', error));
  }

  /** After a step that may have made the connection stable: offers what is owed. */
  private payOwed(peer: string, pc: RTCPeerConnection): void {
    if (this.owed.has(peer) && this.ready.has(peer) && pc.signalingState === 'stable') void this.renegotiate(peer, pc);
  }

  /** Handles one relayed signal; only "restart" waits on the sync chain. */
  handleSignal(signal: WebRtcSignal): Promise<void> {
    let data: unknown;
    try {
      data = JSON.parse(signal.data);
    } catch {
      this.deps.log.warn('[ses] sinyal yuku cozulemedi:', signal.data.slice(0, 80));
      return Promise.resolve();
    }
    const peer = signal.peerUserId;
    // Anyone can address a signal to us; only the others in our own room may
    // start or steer a connection (and open the microphone).
    if (!this.inRoomWith(peer)) {
      this.deps.log.warn('[ses] oda disindan sinyal yok sayildi:', signal.kind, peer);
      return Promise.resolve();
    }
    switch (signal.kind) {
      case 'restart':
        return this.enqueue(() => this.onRestart(peer), '[ses] yeniden baglanma hatasi:');
      case 'video':
        this.deps.video().handleSignal(peer, data);
        return Promise.resolve();
      case 'offer':
      case 'answer': {
        // In arrival order, after the peer's earlier steps and our own offers.
        const kind = signal.kind;
        return this.step(peer, () => this.onNegotiation(kind, peer, data)).catch((error: unknown) => {
          this.deps.log.warn('[ses] sinyal islenemedi:', kind, peer, error);
        });
      }
      case 'ice':
        return this.onNegotiation(signal.kind, peer, data).catch((error: unknown) => {
          this.deps.log.warn('[ses] sinyal islenemedi:', signal.kind, peer, error);
        });
      default:
        return Promise.resolve();
    }
  }

  private inRoomWith(peer: string): boolean {
    const { participants, inVoice } = this.latest;
    return inVoice && participants.some((p) => !p.isMe && p.userId === peer);
  }

  private async onRestart(peer: string): Promise<void> {
    const pc = this.peers.get(peer);
    const offerer = isOfferer(this.own, peer);
    if (pc && offerer && inSetUp(pc.signalingState, pc.connectionState)) return;
    this.closePeer(peer);
    if (this.own && offerer) {
      await this.deps.audio.ensureLocalStream();
      await this.makeOffer(peer);
    }
  }

  private async onNegotiation(kind: 'offer' | 'answer' | 'ice', peer: string, data: unknown): Promise<void> {
    let pc = this.peers.get(peer);
    if (kind === 'offer') {
      const offer = data as Description;
      if (pc) {
        const before = dtlsFingerprint(pc.remoteDescription?.sdp);
        const now = dtlsFingerprint(offer.sdp);
        if (before && now && before !== now) {
          this.deps.log.info(`[ses] ${peer} baglantiyi bastan kurdu; eskisi kapatiliyor`);
          this.closePeer(peer);
          pc = undefined;
        }
      }
      if (!pc) {
        await this.deps.audio.ensureLocalStream();
        pc = this.peers.get(peer) ?? this.createConnection(peer);
      }
      await this.onOffer(peer, pc, offer);
      return;
    }
    if (kind === 'ice') {
      await this.onCandidate(peer, pc, data as RTCIceCandidateInit);
      return;
    }
    if (!pc) {
      this.deps.log.warn('[ses] baglantisi olmayan es icin sinyal:', kind, peer);
      return;
    }
    await this.onAnswer(peer, pc, data as Description);
  }

  private async onOffer(peer: string, pc: RTCPeerConnection, offer: Description): Promise<void> {
    // Our own steps are done by now: a collision is our offer still waiting for its answer.
    const colliding = pc.signalingState === 'have-local-offer';
    if (colliding && isOfferer(this.own, peer)) {
      this.deps.log.warn('[ses] carpisan teklif yok sayildi (kaba taraf):', peer, pc.signalingState);
      return;
    }
    // A non-offerer with an own offer pending relies on the webview's implicit rollback; what that
    // offer carried is offered again once this negotiation is done.
    if (colliding) this.owed.add(peer);
    await pc.setRemoteDescription(offer);
    await this.addPending(peer, pc);
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await this.sendSignal(peer, 'answer', describe(answer));
    this.payOwed(peer, pc);
  }

  private async onAnswer(peer: string, pc: RTCPeerConnection, answer: Description): Promise<void> {
    if (pc.signalingState !== 'have-local-offer') {
      this.deps.log.warn('[ses] beklenmeyen cevap atlandi:', peer, pc.signalingState);
      return;
    }
    await pc.setRemoteDescription(answer);
    await this.addPending(peer, pc);
    this.payOwed(peer, pc);
  }

  /**
   * A candidate is added at once only when it belongs to the connection's
   * remote description. Otherwise it is kept: the offer or answer it belongs
   * to is on its way (the connection may not even exist yet, or the peer
   * rebuilt its side and its new offer is still behind this candidate).
   */
  private async onCandidate(peer: string, pc: RTCPeerConnection | undefined, candidate: RTCIceCandidateInit): Promise<void> {
    const remote = pc?.remoteDescription;
    if (!pc || !remote || !belongsTo(candidate, iceUfrag(remote.sdp))) {
      if (!this.early.hold(peer, candidate)) this.deps.log.warn('[ses] erken aday siniri asildi, en eskisi atildi:', peer);
      return;
    }
    await pc.addIceCandidate(candidate).catch((error: unknown) => this.deps.log.warn('[ses] aday eklenemedi:', error));
  }

  private async addPending(peer: string, pc: RTCPeerConnection): Promise<void> {
    const { apply: list, stale } = this.early.take(peer, pc.remoteDescription?.sdp);
    if (stale > 0) this.deps.log.info(`[ses] ${peer} icin eski oturumun ${stale} adayi atildi`);
    for (const candidate of list) {
      await pc
        .addIceCandidate(candidate)
        .catch((error: unknown) => this.deps.log.warn('[ses] bekleyen aday eklenemedi:', error));
    }
  }

  private runWaiters(peer: string): void {
    const list = this.waiters.get(peer);
    this.waiters.delete(peer);
    list?.forEach((resolve) => resolve());
  }

  /**
   * Closes the connection to a peer; it stays among the known peers. Its early
   * candidates stay too: a rebuilt connection takes those of its own session,
   * and they go when the peer leaves the room.
   */
  closePeer(peer: string): void {
    this.deps.video().clearPeer(peer);
    this.ready.delete(peer);
    this.owed.delete(peer);
    this.runWaiters(peer);
    const pc = this.peers.get(peer);
    if (pc) {
      this.peers.delete(peer);
      pc.close();
    }
    const element = this.audioElements.get(peer);
    if (element) {
      element.srcObject = null;
      this.audioElements.delete(peer);
    }
  }

  /** The session's end: peers closed, microphone released, speaking marks gone. */
  leave(): void {
    this.deps.speaking.stopPoll();
    this.deps.video().leaveSession();
    this.known.clear();
    this.deps.speaking.closeAnalyser();
    for (const peer of [...this.peers.keys()]) this.closePeer(peer);
    this.early.clear();
    this.deps.audio.release();
    this.own = '';
    collectAfterLeave();
  }

  applyOutputSettings(): void {
    this.audioElements.forEach((element) => this.applyOutputTo(element));
  }

  private applyOutputTo(element: HTMLAudioElement): void {
    const { level, device } = this.deps.output();
    element.volume = Math.min(1, Math.max(0, level / 100));
    element.muted = this.deafened;
    const sink = element as HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };
    if (typeof sink.setSinkId === 'function') {
      sink.setSinkId(device).catch((error: unknown) => this.deps.log.warn('[ses] cikis cihazi uygulanamadi:', error));
    }
  }

  /** Each peer's level for the speaking indicator. */
  async peerLevels(): Promise<Map<string, number>> {
    const entries = await Promise.all(
      [...this.peers].map(async ([peer, pc]) => [peer, await this.inboundLevels.connectionLevel(pc)] as const),
    );
    return new Map(entries);
  }

  async statistics(): Promise<PeerStatistics[]> {
    return Promise.all(
      [...this.peers].map(async ([peer, pc]) => {
        let received = 0;
        let sent = 0;
        (await pc.getStats()).forEach((s: { type?: string; kind?: string; bytesReceived?: number; bytesSent?: number }) => {
          if (s.kind !== 'audio') return;
          if (s.type === 'inbound-rtp') received += s.bytesReceived ?? 0;
          if (s.type === 'outbound-rtp') sent += s.bytesSent ?? 0;
        });
        return { es: peer, durum: pc.connectionState, alinanBayt: received, gonderilenBayt: sent };
      }),
    );
  }
}
