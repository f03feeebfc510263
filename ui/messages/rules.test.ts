import { describe, expect, it } from 'vitest';
import { charactersLeft, menuCodes, timeoutRecheckDelay, warningIsFresh, warningTextKey, type MenuFacts } from './rules';

describe('warning codes map to their texts', () => {
  it.each([
    ['rate_limited', 'uyariHiz'],
    ['message_too_long', 'uyariUzun'],
    ['timed_out', 'uyariZamanAsimi'],
    ['stream_busy', 'uyariYayinMesgul'],
    ['blocked', 'uyariEngel'],
    ['login_not_saved', 'uyariGirisKaydedilemedi'],
    ['something_new', 'uyariGenel'],
    ['toString', 'uyariGenel'],
    ['__proto__', 'uyariGenel'],
  ])('%s -> %s', (code, key) => {
    expect(warningTextKey(code)).toBe(key);
  });
});

describe('a warning is shown only while fresh', () => {
  const now = 1_700_000_000_000;
  it.each([
    ['rate_limited', now, true],
    ['rate_limited', now - 10_000, true],
    ['rate_limited', now - 10_001, false],
    ['rate_limited', now - 11_000, false],
    ['', now, false],
    ['rate_limited', 0, false],
    ['login_not_saved', now, false],
  ])('%s at %d', (code, at, shown) => {
    expect(warningIsFresh(code, at, now)).toBe(shown);
  });
});

describe('the counter appears 200 characters before the limit', () => {
  it.each([
    [0, null],
    [1799, null],
    [1800, 200],
    [1999, 1],
    [2000, 0],
  ])('%d characters', (length, left) => {
    expect(charactersLeft(length)).toBe(left);
  });
});

describe('the time-out is looked at again just after it ends', () => {
  it.each([
    [10_000, 0, 10_250],
    [10_000, 10_000, 250],
    [10_000, 20_000, 250],
    [2 ** 40, 0, 2 ** 31 - 1],
  ])('until %d at %d waits %d ms', (until, now, delay) => {
    expect(timeoutRecheckDelay(until, now)).toBe(delay);
  });
});

describe('message options by role', () => {
  const none: MenuFacts = {
    isMine: false, authorId: '', canDelete: false, canReport: false,
    canKickAuthor: false, canBanAuthor: false, authorBlocked: false,
  };
  it.each<[string, Partial<MenuFacts>, string[]]>([
    ['member on own message', { isMine: true, authorId: 'me', canDelete: true }, ['sil']],
    ['member on another member', { authorId: 'u2', canReport: true }, ['bildir', 'engelle']],
    ['member on a blocked author', { authorId: 'u2', canReport: true, authorBlocked: true }, ['bildir', 'engel-kaldir']],
    ['moderator on a member', { authorId: 'u2', canReport: true, canDelete: true, canKickAuthor: true },
      ['bildir', 'sil', 'zaman', 'at', 'engelle']],
    ['owner on a member', { authorId: 'u2', canReport: true, canDelete: true, canKickAuthor: true, canBanAuthor: true },
      ['bildir', 'sil', 'zaman', 'at', 'yasakla', 'engelle']],
    ['owner on own message', { isMine: true, authorId: 'me', canDelete: true }, ['sil']],
    ['system message', {}, []],
    ['system message a moderator may delete', { canDelete: true }, ['sil']],
    ['ban right alone', { canBanAuthor: true }, []],
    ['own message without rights', { isMine: true, authorId: 'me' }, []],
  ])('%s', (_, facts, codes) => {
    expect(menuCodes({ ...none, ...facts })).toEqual(codes);
  });
});
