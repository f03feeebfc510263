import { describe, expect, it } from 'vitest';
import { CoreError } from '../core/coreApi';
import {
  failureText,
  importMessage,
  MalformedReply,
  readChannels,
  readImportResult,
  readLinkReply,
  readLinkToken,
} from './replies';

describe('link result', () => {
  it.each([
    ['null', null],
    ['a list', [{ hazir: true }]],
    ['a text', 'hazir'],
    ['a number', 1],
  ])('a reply that is %s is unreadable', (_, value) => {
    expect(() => readLinkReply(value)).toThrow(MalformedReply);
  });

  it.each([
    ['no hazir', {}],
    ['hazir false', { hazir: false }],
    ['hazir as a text', { hazir: 'true' }],
    ['hazir as a number', { hazir: 1 }],
    ['hata while not ready', { hazir: false, hata: 'iptal' }],
  ])('%s: still waiting', (_, value) => {
    expect(readLinkReply(value)).toEqual({ kind: 'bekliyor' });
  });

  it.each([
    ['"iptal"', 'iptal', 'iptal'],
    ['another text', 'oauth_hatasi', 'hata'],
    ['a non-text value', 42, 'hata'],
    ['upper-case "IPTAL"', 'IPTAL', 'hata'],
  ])('hata %s when ready', (_, hata, kind) => {
    expect(readLinkReply({ hazir: true, hata, profil: { ad: 'x' } }).kind).toBe(kind);
  });

  it('an empty or null hata is no failure', () => {
    expect(readLinkReply({ hazir: true, hata: '' }).kind).toBe('hazir');
    expect(readLinkReply({ hazir: true, hata: null }).kind).toBe('hazir');
  });

  it('reads the profile and servers, defaulting odd fields and skipping servers without an id', () => {
    const reply = readLinkReply({
      hazir: true,
      profil: { avatar: 'https://cdn.test/a.png', banner: null, ad: 7 },
      sunucular: [
        { id: '1', ad: 'Kurbağalar', simge: '', bot_var: true, bot_ekle: 'https://discord.com/x' },
        { id: '2', bot_var: 'true' },
        { ad: 'kimliksiz' },
        { id: '', ad: 'boş' },
        { id: 3, ad: 'sayı' },
        'metin',
      ],
    });
    expect(reply).toEqual({
      kind: 'hazir',
      result: {
        profil: { avatar: 'https://cdn.test/a.png', banner: '', ad: '' },
        sunucular: [
          { id: '1', ad: 'Kurbağalar', simge: '', botVar: true, botEkle: 'https://discord.com/x' },
          { id: '2', ad: '', simge: '', botVar: false, botEkle: '' },
        ],
      },
    });
  });

  it('a profile or server list of the wrong type counts as absent', () => {
    expect(readLinkReply({ hazir: true, profil: 'ad', sunucular: {} })).toEqual({
      kind: 'hazir',
      result: { profil: null, sunucular: null },
    });
  });
});

describe('channel list', () => {
  it('keeps entries with an id in order', () => {
    expect(readChannels([{ id: 'c2', ad: 'duyurular' }, { ad: 'x' }, { id: 'c1' }, null])).toEqual([
      { id: 'c2', ad: 'duyurular' },
      { id: 'c1', ad: '' },
    ]);
  });

  it.each([[null], [{}], ['[]'], [{ kanallar: [] }]])('%j is unreadable', (value) => {
    expect(() => readChannels(value)).toThrow(MalformedReply);
  });
});

describe('import result', () => {
  it('reads the invite code, counts and announcement status', () => {
    expect(readImportResult({ davet: 'AbC123', kanal_sayisi: 5, rol_sayisi: 2, duyuru: 'gonderildi' })).toEqual({
      davet: 'AbC123',
      kanalSayisi: 5,
      rolSayisi: 2,
      duyuru: 'gonderildi',
    });
  });

  it('odd counts and announcement fall back to none', () => {
    expect(readImportResult({ davet: 'k', kanal_sayisi: '5', rol_sayisi: null, duyuru: false })).toEqual({
      davet: 'k',
      kanalSayisi: 0,
      rolSayisi: 0,
      duyuru: '',
    });
  });

  it.each([[null], [[]], [{}], [{ davet: '' }], [{ davet: 12345 }], [{ kod: 'abc' }]])(
    '%j has no invite code to join with',
    (value) => {
      expect(() => readImportResult(value)).toThrow(MalformedReply);
    },
  );

  it.each([
    [undefined, 'Aktarıldı: 4 kanal, 3 rol. Davet kodu: XyZ.'],
    ['', 'Aktarıldı: 4 kanal, 3 rol. Davet kodu: XyZ.'],
    ['gonderildi', 'Aktarıldı: 4 kanal, 3 rol. Davet kodu: XyZ. Duyuru gönderildi.'],
    ['izin_yok', 'Aktarıldı: 4 kanal, 3 rol. Davet kodu: XyZ. Duyuru gönderilemedi: botun o kanala yazma izni yok.'],
    ['kanal_yok', 'Aktarıldı: 4 kanal, 3 rol. Davet kodu: XyZ. Duyuru gönderilemedi.'],
  ])('announcement %j: the message reads %j', (duyuru, message) => {
    expect(importMessage(readImportResult({ davet: 'XyZ', kanal_sayisi: 4, rol_sayisi: 3, duyuru }))).toBe(message);
  });
});

describe('link token', () => {
  it('takes a non-empty text and refuses anything else', () => {
    expect(readLinkToken('d-1')).toBe('d-1');
    for (const value of ['', null, 5, { durum: 'x' }]) expect(() => readLinkToken(value)).toThrow(MalformedReply);
  });
});

describe('failure text', () => {
  it.each([
    ['a rejection text, untouched', 'sunucuya ulasilamadi', 'sunucuya ulasilamadi'],
    ['a core error, its message', new CoreError({ code: 5, message: 'yetkin yok', sourceType: 0, serverCode: 'x' }), 'yetkin yok'],
    ['an unreadable reply', new MalformedReply(), 'Discord yanıtı okunamadı.'],
    ['JSON text that does not parse', new SyntaxError('Unexpected token'), 'Discord yanıtı okunamadı.'],
  ])('%s', (_, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});
