// What a test reads from a page's real WebRTC objects. An init script records
// every RTCPeerConnection, audio context, captured track and media element the
// page creates (the interface keeps them to itself); reports are then read
// from getStats() and the objects' states.
import type { Page } from '@playwright/test';

/** Runs in the page before its own scripts: keeps every peer connection, audio context, captured track and media element. */
function recordMediaObjects(): void {
  const w = window as unknown as {
    RTCPeerConnection: typeof RTCPeerConnection;
    Audio: typeof Audio;
    AudioContext: typeof AudioContext;
    __testPeers: Array<RTCPeerConnection & { __remoteSets: number }>;
    __testAudio: HTMLAudioElement[];
    __testContexts: AudioContext[];
    __testCaptures: MediaStreamTrack[];
    __testMediaElements: HTMLMediaElement[];
  };
  w.__testPeers = [];
  w.__testAudio = [];
  w.__testContexts = [];
  w.__testCaptures = [];
  w.__testMediaElements = [];
  const keepElement = (element: HTMLMediaElement) => {
    if (!w.__testMediaElements.includes(element)) w.__testMediaElements.push(element);
  };
  const NativeContext = w.AudioContext;
  w.AudioContext = class RecordedContext extends NativeContext {
    constructor(options?: AudioContextOptions) {
      super(options);
      w.__testContexts.push(this);
    }
  };
  const devices = navigator.mediaDevices;
  for (const name of ['getUserMedia', 'getDisplayMedia'] as const) {
    const native = devices[name].bind(devices) as (constraints?: MediaStreamConstraints) => Promise<MediaStream>;
    devices[name] = async (constraints?: MediaStreamConstraints) => {
      const stream = await native(constraints);
      w.__testCaptures.push(...stream.getTracks());
      return stream;
    };
  }
  // The stage's video elements come from the page's own rendering: every one ever attached is kept.
  new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach((node) => {
        if (node instanceof HTMLMediaElement) keepElement(node);
        if (node instanceof Element) node.querySelectorAll<HTMLMediaElement>('video, audio').forEach(keepElement);
      });
    }
  }).observe(document, { childList: true, subtree: true });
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
    keepElement(element);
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

/** How many of each recorded media object a page has made so far. */
export interface MediaMark {
  readonly peers: number;
  readonly contexts: number;
  readonly captures: number;
  readonly elements: number;
}

type RecordedMedia = {
  __testPeers: RTCPeerConnection[];
  __testContexts: AudioContext[];
  __testCaptures: MediaStreamTrack[];
  __testMediaElements: HTMLMediaElement[];
};

export function mediaMark(page: Page): Promise<MediaMark> {
  return page.evaluate(() => {
    const w = window as unknown as RecordedMedia;
    return { peers: w.__testPeers.length, contexts: w.__testContexts.length, captures: w.__testCaptures.length, elements: w.__testMediaElements.length };
  });
}

/**
 * What a page still holds of the media objects it made after `since` (and before `until`, when
 * given): anything here after leaving a room is kept for nothing.
 */
export interface HeldMedia {
  /** Captured tracks (microphone, camera, screen) not ended. */
  readonly liveCaptures: string[];
  /** Audio contexts not closed. */
  readonly openContexts: string[];
  /** Peer connections not closed. */
  readonly openPeers: number;
  /** Media elements (the stage's videos, the voices' audio), attached or not, that still hold a stream. */
  readonly elementsWithSource: string[];
}

export function heldMedia(page: Page, since: MediaMark, until?: MediaMark): Promise<HeldMedia> {
  return page.evaluate(([mark, end]) => {
    const w = window as unknown as RecordedMedia;
    return {
      liveCaptures: w.__testCaptures.slice(mark.captures, end?.captures).filter((t) => t.readyState !== 'ended').map((t) => `${t.kind} ${t.label}`),
      openContexts: w.__testContexts.slice(mark.contexts, end?.contexts).filter((c) => c.state !== 'closed').map((c) => `${c.sampleRate} Hz ${c.state}`),
      openPeers: w.__testPeers.slice(mark.peers, end?.peers).filter((pc) => pc.connectionState !== 'closed').length,
      elementsWithSource: w.__testMediaElements
        .slice(mark.elements, end?.elements)
        .filter((element) => element.srcObject !== null)
        .map((element) => `${element.tagName.toLowerCase()}${element.isConnected ? '' : ' (detached)'}`),
    };
  }, [since, until] as const);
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
