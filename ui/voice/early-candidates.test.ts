import { describe, expect, it } from 'vitest';
import { EarlyCandidates, iceUfrag } from './early-candidates';

describe('ICE user fragment of a description', () => {
  it.each([
    ['v=0\r\na=ice-ufrag:Ab+1\r\na=ice-pwd:x\r\n', 'Ab+1'],
    ['v=0\na=ice-ufrag:first\na=ice-ufrag:second\n', 'first'],
    ['v=0\r\nxa=ice-ufrag:not-a-line\r\n', null],
    ['v=0\r\n', null],
    ['', null],
    [undefined, null],
  ])('%j -> %s', (sdp, ufrag) => {
    expect(iceUfrag(sdp)).toBe(ufrag);
  });
});

describe('held candidates', () => {
  it('hands over the ones of the description in arrival order, drops another session\'s, and forgets the peer', () => {
    const held = new EarlyCandidates(10);
    held.hold('p', { candidate: 'a', usernameFragment: 'yeni' });
    held.hold('p', { candidate: 'b', usernameFragment: 'eski' });
    held.hold('p', { candidate: 'c' });
    held.hold('q', { candidate: 'z' });
    expect(held.take('p', 'v=0\r\na=ice-ufrag:yeni\r\n')).toEqual({
      apply: [{ candidate: 'a', usernameFragment: 'yeni' }, { candidate: 'c' }],
      stale: 1,
    });
    expect(held.count('p')).toBe(0);
    expect(held.count('q')).toBe(1);
  });

  it('a description without a user fragment takes every candidate', () => {
    const held = new EarlyCandidates(10);
    held.hold('p', { candidate: 'a', usernameFragment: 'u1' });
    expect(held.take('p', 'v=0\r\n').apply).toHaveLength(1);
  });

  it('keeps at most the limit, dropping the oldest', () => {
    const held = new EarlyCandidates(2);
    expect(held.hold('p', { candidate: '1' })).toBe(true);
    expect(held.hold('p', { candidate: '2' })).toBe(true);
    expect(held.hold('p', { candidate: '3' })).toBe(false);
    expect(held.take('p', null).apply.map((c) => c.candidate)).toEqual(['2', '3']);
  });

  it('keepOnly forgets the peers that left', () => {
    const held = new EarlyCandidates();
    held.hold('p', { candidate: '1' });
    held.hold('q', { candidate: '2' });
    held.keepOnly(new Set(['q']));
    expect([held.count('p'), held.count('q')]).toEqual([0, 1]);
  });
});
