// The seam to camera and screen sharing, which runs beside the mesh: the mesh
// calls these hooks at fixed points and offers its connections through
// MeshAccess. Until a video side registers, remote video tracks are taken
// (neither played nor shown) and everything else does nothing.
import type { VoiceParticipant } from '../codec';

export interface VideoSide {
  /** A "video" signal from a peer (payload already parsed). */
  handleSignal(peer: string, data: unknown): void;
  /** Runs first for every remote track; true = taken, the mesh does not play it. */
  handleTrack(peer: string, event: RTCTrackEvent): boolean;
  /** Each synchronisation and each peer becoming ready. */
  updateRequests(): void;
  /** The mesh closes this peer. */
  clearPeer(peer: string): void;
  /** Each synchronisation in voice: the participant list and the own entry. */
  keepParticipants(participants: readonly VoiceParticipant[], me: VoiceParticipant | undefined): void;
  /** Teardown: stop the own camera and screen without announcing, forget the watched screen and the list. */
  leaveSession(): void;
}

/** What the mesh offers the video side. */
export interface MeshAccess {
  ownId(): string;
  connection(peer: string): RTCPeerConnection | undefined;
  /** Resolves when the peer's first negotiation is complete, or when it is closed. */
  whenReady(peer: string): Promise<void>;
  sendSignal(peer: string, kind: string, payload: unknown): Promise<void>;
  localStream(): MediaStream | null;
  /** The element that plays the peer's voice (diagnostics). */
  audioElement?(peer: string): HTMLMediaElement | undefined;
}

export const noVideo: VideoSide = {
  handleSignal: () => {},
  handleTrack: (_peer, event) => event.track.kind === 'video',
  updateRequests: () => {},
  clearPeer: () => {},
  keepParticipants: () => {},
  leaveSession: () => {},
};
