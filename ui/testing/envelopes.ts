// Envelope fixtures for tests of the command layer and the state channel.
import { encode } from '../codec';
import { build, str, varint, type Part } from './protobuf';

export function envelope(type: number, payload: Uint8Array = new Uint8Array(0)): Uint8Array {
  return encode({ type, payload, timestamp: 1700000000000 });
}

export function errorEnvelope(fields: {
  code: number;
  message?: string;
  sourceType?: number;
  serverCode?: string;
}): Uint8Array {
  const parts: Part[] = [varint(1, fields.code)];
  if (fields.message) parts.push(str(2, fields.message));
  if (fields.sourceType) parts.push(varint(3, fields.sourceType));
  if (fields.serverCode) parts.push(str(4, fields.serverCode));
  return envelope(9, build(...parts));
}
