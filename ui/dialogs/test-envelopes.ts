// Envelopes the fake bridge answers with in component tests.
import { encode } from '../codec';
import { build, str, varint } from '../testing/protobuf';

/** An acknowledgement envelope (type 6 unless given). */
export function ack(type = 6): Uint8Array {
  return encode({ type });
}

/** An error envelope as the core builds it. */
export function errorEnvelope(code: number, message: string, serverCode = ''): Uint8Array {
  const parts = [varint(1, code), str(2, message)];
  if (serverCode) parts.push(str(4, serverCode));
  return encode({ type: 9, payload: build(...parts) });
}

/** A promise with its settle functions, for answers a test holds back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
