import type { ErrorPacket } from '../codec';
import { t } from '../texts';

/** Packet types the interface acts on. */
export const STATE_MIRROR = 8;
export const ERROR = 9;
export const WEBRTC_SIGNAL = 18;
/** A snapshot as its changes against the one before it (see codec/changes.ts). */
export const STATE_CHANGES = 19;

/** Error code of a server that could not be reached. */
export const UNREACHABLE = 6;

/** The error of a command that the core answered with an error envelope. */
export class CoreError extends Error {
  override readonly name = 'CoreError';
  readonly code: number;
  readonly sourceType: number;
  readonly serverCode: string;

  constructor(packet: ErrorPacket) {
    super(packet.message || t('coreBilinmeyenHata'));
    this.code = packet.code;
    this.sourceType = packet.sourceType;
    this.serverCode = packet.serverCode;
  }
}
