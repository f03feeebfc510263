// Pure rules of the mesh: who offers, how a rebuilt peer is recognised.

/**
 * The offerer of a pair is the smaller id in plain string order (character
 * codes from the left), so "10" offers to "9". It makes the first offer and
 * is the side that ignores a colliding offer.
 */
export function isOfferer(ownId: string, peerId: string): boolean {
  return ownId < peerId;
}

/**
 * The DTLS fingerprint of a session description: the two tokens (hash name
 * and value) after the first "a=fingerprint:", or null. A new fingerprint in
 * an offer means the peer built a new connection (it reloaded).
 */
export function dtlsFingerprint(sdp: string | null | undefined): string | null {
  if (!sdp) return null;
  const at = sdp.indexOf('a=fingerprint:');
  if (at < 0) return null;
  const line = sdp.slice(at + 'a=fingerprint:'.length).split(/\r?\n/, 1)[0] ?? '';
  const [hash, value] = line.trim().split(/\s+/);
  return hash && value ? `${hash} ${value}` : null;
}

/** A "restart" that reaches the offerer while its connection is still being set up is ignored. */
export function inSetUp(signalingState: RTCSignalingState, connectionState: RTCPeerConnectionState): boolean {
  return signalingState === 'have-local-offer' || connectionState === 'new' || connectionState === 'connecting';
}
