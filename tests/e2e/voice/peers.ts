// What a test reads from a page's real WebRTC objects. An init script records
// every RTCPeerConnection and every audio element the page creates (the
// interface keeps them to itself); reports are then read from getStats().
import type { Page } from '@playwright/test';

/** Runs in the page before its own scripts: keeps every peer connection and audio element. */
function recordMediaObjects(): void {
  const w = window as unknown as {
    RTCPeerConnection: typeof RTCPeerConnection;
    Audio: typeof Audio;
    __testPeers: Array<RTCPeerConnection & { __remoteSets: number }>;
    __testAudio: HTMLAudioElement[];
  };
  w.__testPeers = [];
  w.__testAudio = [];
  const NativePeer = w.RTCPeerConnection;
  class RecordedPeer extends NativePeer {
    __remoteSets = 0;
    constructor(config?: RTCConfiguration) {
      super(config);
      w.__testPeers.push(this);
    }
    // Every negotiation sets a remote description on both sides; the count tells a renegotiation.
    override setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
      this.__remoteSets += 1;
      return super.setRemoteDescription(description);
    }
  }
  w.RTCPeerConnection = RecordedPeer;
  const NativeAudio = w.Audio;
  w.Audio = function RecordedAudio(src?: string) {
    const element = new NativeAudio(src);
    w.__testAudio.push(element);
    return element;
  } as unknown as typeof Audio;
}

export async function recordMedia(page: Page): Promise<void> {
  await page.addInitScript(recordMediaObjects);
}

/** One peer connection of a page, as its statistics show it. */
export interface PeerReport {
  /** ICE user fragments of the local and remote descriptions: they pair the two ends of a link. */
  readonly localUfrag: string | null;
  readonly remoteUfrag: string | null;
  readonly state: RTCPeerConnectionState;
  readonly remoteSets: number;
  readonly audioBytes: number;
  readonly audioLevel: number;
  readonly audioEnergy: number;
  readonly videoFramesDecoded: number;
  /** The candidate type of the selected pair's remote end ('host', 'prflx', ...), null before one is selected. */
  readonly remoteCandidateType: string | null;
}

/** Every peer connection the page has created, closed ones included. */
export function peerReports(page: Page): Promise<PeerReport[]> {
  return page.evaluate(async () => {
    const peers = (window as unknown as { __testPeers: Array<RTCPeerConnection & { __remoteSets: number }> }).__testPeers;
    const ufrag = (sdp: string | undefined) => /a=ice-ufrag:(\S+)/.exec(sdp ?? '')?.[1] ?? null;
    return Promise.all(
      peers.map(async (pc) => {
        const report = {
          localUfrag: ufrag(pc.localDescription?.sdp),
          remoteUfrag: ufrag(pc.remoteDescription?.sdp),
          state: pc.connectionState,
          remoteSets: pc.__remoteSets,
          audioBytes: 0,
          audioLevel: 0,
          audioEnergy: 0,
          videoFramesDecoded: 0,
          remoteCandidateType: null as string | null,
        };
        if (pc.connectionState === 'closed') return report;
        const stats = await pc.getStats();
        let pairId: string | undefined;
        stats.forEach((s: Record<string, unknown>) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio') {
            report.audioBytes += Number(s.bytesReceived ?? 0);
            report.audioLevel = Math.max(report.audioLevel, Number(s.audioLevel ?? 0));
            report.audioEnergy += Number(s.totalAudioEnergy ?? 0);
          }
          if (s.type === 'inbound-rtp' && s.kind === 'video') report.videoFramesDecoded += Number(s.framesDecoded ?? 0);
          if (s.type === 'transport' && typeof s.selectedCandidatePairId === 'string') pairId = s.selectedCandidatePairId;
        });
        const pair = pairId ? (stats.get(pairId) as { remoteCandidateId?: string } | undefined) : undefined;
        const remote = pair?.remoteCandidateId ? (stats.get(pair.remoteCandidateId) as { candidateType?: string }) : undefined;
        report.remoteCandidateType = remote?.candidateType ?? null;
        return report;
      }),
    );
  });
}

/** The page's connections that are not closed. */
export async function openPeers(page: Page): Promise<PeerReport[]> {
  return (await peerReports(page)).filter((p) => p.state !== 'closed');
}

/**
 * The open connection of `page` whose other end is one of `other`'s connections
 * (the remote description of one is the local description of the other).
 */
export async function linkTo(page: Page, other: Page): Promise<PeerReport | undefined> {
  const theirs = new Set((await openPeers(other)).map((p) => p.localUfrag).filter(Boolean));
  return (await openPeers(page)).find((p) => p.remoteUfrag !== null && theirs.has(p.remoteUfrag));
}

/** Whether each remote audio element the page made is muted (elements without a source left out). */
export function remoteAudioMuted(page: Page): Promise<boolean[]> {
  return page.evaluate(() =>
    (window as unknown as { __testAudio: HTMLAudioElement[] }).__testAudio
      .filter((element) => element.srcObject !== null)
      .map((element) => element.muted),
  );
}

/** Polls `read` every 250 ms until `done` holds for its value; throws with the last value after `timeoutMs`. */
export async function pollUntil<T>(what: string, read: () => Promise<T>, done: (value: T) => boolean, timeoutMs = 90_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: T | undefined;
  for (;;) {
    last = await read();
    if (done(last)) return last;
    if (Date.now() > end) throw new Error(`${what}: not reached within ${timeoutMs} ms; last value ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
