import { describe, expect, it } from 'vitest';
import { dtlsFingerprint, inSetUp } from './roles';

describe('fingerprint', () => {
  it.each([
    ['v=0\r\na=fingerprint:sha-256 AB:CD\r\na=setup:actpass\r\n', 'sha-256 AB:CD'],
    ['a=fingerprint:sha-256 AB:CD\na=fingerprint:sha-1 EF\n', 'sha-256 AB:CD'],
    ['v=0\r\na=setup:actpass\r\n', null],
    ['a=fingerprint:sha-256\r\n', null],
    ['', null],
    [undefined, null],
  ])('%j gives %j', (sdp, expected) => {
    expect(dtlsFingerprint(sdp)).toBe(expected);
  });
});

describe('set-up states', () => {
  it.each([
    ['have-local-offer', 'connected', true],
    ['stable', 'new', true],
    ['stable', 'connecting', true],
    ['stable', 'connected', false],
    ['stable', 'failed', false],
    ['have-remote-offer', 'disconnected', false],
  ] as const)('%s / %s in set-up: %s', (signaling, connection, expected) => {
    expect(inSetUp(signaling, connection)).toBe(expected);
  });
});
