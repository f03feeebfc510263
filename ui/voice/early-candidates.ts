// ICE candidates that reach us ahead of what they belong to. Signals travel
// as separate requests, so a peer's candidates can overtake its offer or
// answer: they arrive before our connection to it exists, before its remote
// description is set, or (after the peer rebuilt its connection) while we
// still hold the old one. Dropping them leaves us with peer-reflexive
// candidates only, which never connect across NATs or through a relay.

/** Per peer; a peer that floods us loses its oldest candidates first. */
export const EARLY_CANDIDATE_LIMIT = 64;

/** The ICE user fragment of a session description (its first `a=ice-ufrag:` line), or null. */
export function iceUfrag(sdp: string | null | undefined): string | null {
  const match = /(?:^|\n)a=ice-ufrag:([^\s]+)/.exec(sdp ?? '');
  return match ? match[1]! : null;
}

/**
 * Whether a candidate belongs to the session described by `ufrag`. A candidate
 * without a user fragment, or a description without one, cannot be told apart
 * and counts as belonging.
 */
export function belongsTo(candidate: RTCIceCandidateInit, ufrag: string | null): boolean {
  return !candidate.usernameFragment || !ufrag || candidate.usernameFragment === ufrag;
}

export class EarlyCandidates {
  private readonly held = new Map<string, RTCIceCandidateInit[]>();

  constructor(private readonly limit = EARLY_CANDIDATE_LIMIT) {}

  /** Keeps a candidate in arrival order; returns false when the oldest one had to make room. */
  hold(peer: string, candidate: RTCIceCandidateInit): boolean {
    const list = this.held.get(peer) ?? [];
    list.push(candidate);
    this.held.set(peer, list);
    if (list.length <= this.limit) return true;
    list.splice(0, list.length - this.limit);
    return false;
  }

  /**
   * Hands over, in arrival order, the candidates for the remote description
   * that has just been set, and forgets the peer's list. Candidates of another
   * session of the peer (an older connection) are dropped; their number is returned too.
   */
  take(peer: string, remoteSdp: string | null | undefined): { apply: RTCIceCandidateInit[]; stale: number } {
    const list = this.held.get(peer) ?? [];
    this.held.delete(peer);
    const ufrag = iceUfrag(remoteSdp);
    const apply = list.filter((candidate) => belongsTo(candidate, ufrag));
    return { apply, stale: list.length - apply.length };
  }

  count(peer: string): number {
    return this.held.get(peer)?.length ?? 0;
  }

  /** The peer left: nothing of it is kept. */
  drop(peer: string): void {
    this.held.delete(peer);
  }

  /** Drops every peer's list except those of `present`. */
  keepOnly(present: ReadonlySet<string>): void {
    for (const peer of [...this.held.keys()]) if (!present.has(peer)) this.held.delete(peer);
  }

  clear(): void {
    this.held.clear();
  }
}
