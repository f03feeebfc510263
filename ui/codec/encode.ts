import { writeVarint } from './wire';

export interface EnvelopeInput {
  readonly type: number;
  readonly payload?: Uint8Array;
  readonly timestamp?: number;
}

/** Writes a CorePacket; fields at their defaults are left out. */
export function encode(envelope: EnvelopeInput): Uint8Array {
  const out: number[] = [];
  const payload = envelope.payload ?? new Uint8Array(0);
  const timestamp = envelope.timestamp ?? 0;
  if (envelope.type !== 0) {
    out.push(8);
    writeVarint(out, envelope.type);
  }
  if (payload.length > 0) {
    out.push(18);
    writeVarint(out, payload.length);
    for (let i = 0; i < payload.length; i++) out.push(payload[i] as number);
  }
  if (timestamp !== 0) {
    out.push(24);
    writeVarint(out, timestamp);
  }
  return Uint8Array.from(out);
}
