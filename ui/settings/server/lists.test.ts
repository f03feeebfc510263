import { describe, expect, it } from 'vitest';
import { MalformedList, auditTarget, prefixedText, readAudit, readBans, readReports, shownTime } from './lists';

const ban = { userId: 'u1', username: 'kurbaga', avatar: 'virazav://a', initial: 'K', reason: 'spam', at: '2026-01-02T03:04:05Z' };

describe('reading the lists the core answers', () => {
  it.each([
    ['sunucu_yasaklari', readBans],
    ['sunucu_sikayetleri', readReports],
    ['denetim_kaydi', readAudit],
  ] as const)('%s: an answer that is not a list is a failure', (command, read) => {
    for (const answer of [null, {}, 'x', 3, { 0: ban }]) {
      expect(() => read(answer)).toThrow(MalformedList);
    }
    expect(() => read([])).not.toThrow();
    try {
      read({});
    } catch (err) {
      expect((err as Error).message).toContain(command);
    }
  });

  it('keeps the records in order with exactly their six texts', () => {
    const second = { ...ban, userId: 'u2', username: 'sivrisinek', extra: 'dropped' };
    expect(readBans([ban, second])).toEqual([ban, { ...ban, userId: 'u2', username: 'sivrisinek' }]);
  });

  it.each([
    ['null element', null],
    ['number element', 7],
    ['array element', [ban]],
    ['missing id', { ...ban, userId: undefined }],
    ['numeric id', { ...ban, userId: 12 }],
    ['empty id', { ...ban, userId: '' }],
  ])('leaves out a ban with %s', (_, bad) => {
    expect(readBans([bad, ban]).map((b) => b.userId)).toEqual(['u1']);
  });

  it('turns missing or non-text fields into empty texts', () => {
    expect(readReports([{ id: 'p1', category: 3, note: null, excerpt: ['x'], author: { a: 1 } }])).toEqual([
      { id: 'p1', category: '', note: '', excerpt: '', author: '', at: '' },
    ]);
    expect(readAudit([{ id: 'd1', actor: 'ali', action: 'member_ban', target: false, reason: 'r', at: 5 }])).toEqual([
      { id: 'd1', actor: 'ali', action: 'member_ban', target: '', reason: 'r', at: '' },
    ]);
  });

  it.each([
    ['reports', readReports, { category: 'spam' }],
    ['audit', readAudit, { action: 'member_ban' }],
  ] as const)('%s without a text id are left out', (_, read, rest) => {
    expect(read([{ ...rest }, { ...rest, id: 1 }, { ...rest, id: 'ok' }]).map((r) => r.id)).toEqual(['ok']);
  });
});

describe('times', () => {
  const format = (d: Date) => d.toISOString();
  it.each([
    ['2026-01-02T03:04:05Z', '2026-01-02T03:04:05.000Z'],
    ['2026-01-02T03:04:05.250+02:00', '2026-01-02T01:04:05.250Z'],
    ['', ''],
    ['   ', ''],
    ['dün', ''],
    ['2026-13-45T99:00:00Z', ''],
  ])('%j is shown as %j', (at, shown) => {
    expect(shownTime(at, format)).toBe(shown);
  });

  it("uses the chosen language's local date-and-time form by default", () => {
    const at = new Date(2026, 5, 1, 12, 30).toISOString();
    expect(shownTime(at)).toBe('01.06.2026 12:30');
  });
});

describe('texts built from values of the core', () => {
  it.each([
    ['kat_', 'spam', 'Spam'],
    ['kat_', 'zararli_baglanti', 'Zararlı bağlantı'],
    ['kat_', 'bilinmeyen', null],
    ['kat_', '', null],
    ['den_', 'member_ban', 'yasakladı'],
    ['den_', 'something_new', null],
    ['rutbe_', 'moderator', 'Moderatör'],
  ])('%s%s → %j', (prefix, value, expected) => {
    expect(prefixedText(prefix, value)).toBe(expected);
  });
});

describe('audit targets', () => {
  it.each([
    ['member_rank', 'kurbaga → moderator', 'kurbaga → Moderatör'],
    ['member_rank', 'a → b → admin', 'a → b → Yönetici'],
    ['member_rank', 'kurbaga → efsane', 'kurbaga → efsane'],
    ['member_rank', 'kurbaga', 'kurbaga'],
    ['channel_update', 'genel>sohbet', 'genel → sohbet'],
    ['channel_update', 'a>b>c', 'a → b>c'],
    ['channel_update', 'genel', 'genel'],
    ['server_update', 'icon_set', 'simge yüklendi'],
    ['server_update', 'icon_removed', 'simge kaldırıldı'],
    ['server_update', 'name:Yeni Gölet', 'yeni ad: Yeni Gölet'],
    ['server_update', 'name:', 'yeni ad: '],
    ['server_update', 'other', 'other'],
    ['member_ban', 'a>b', 'a>b'],
    ['role_create', 'icon_set', 'icon_set'],
    ['', '', ''],
  ])('%s %j reads %j', (action, target, shown) => {
    expect(auditTarget(action, target)).toBe(shown);
  });
});
