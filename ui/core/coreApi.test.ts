import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decode, type CorePacket } from '../codec';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { build, double, hex, message, str, varint } from '../testing/protobuf';
import { changesAgainst, keptRun } from '../testing/state-changes';
import { envelope, errorEnvelope } from '../testing/envelopes';
import { CoreError, coreApi } from './coreApi';
import { STATE_CHANGES } from './coreError';
import { dogrulamaKoduGonder, hesabiSil, magazaPaketi, mikrofonAyarlariniAc } from './direct';
import { errorText, isUnreachable, parseKodMesaj, serverCodeOf } from './errors';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  installBridge(fake);
});

afterEach(() => installBridge(null));

const B = 'https://example.test';

// Every wrapper against the command table: name and argument keys as sent.
const wrappers: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ['joinInvite', () => coreApi.joinInvite(B, 'abc'), 'join_invite', { baseUrl: B, code: 'abc' }],
  ['addChannel', () => coreApi.addChannel(B, 'genel', 'voice', 'k1'), 'add_channel', { baseUrl: B, name: 'genel', kind: 'voice', categoryId: 'k1' }],
  ['voiceSignalSend', () => coreApi.voiceSignalSend('u2', 'offer', '{"sdp":"x"}'), 'voice_signal_send', { peerUserId: 'u2', kind: 'offer', data: '{"sdp":"x"}' }],
  ['voiceLeave', () => coreApi.voiceLeave(), 'voice_leave', {}],
  ['selectHome', () => coreApi.selectHome(), 'select_home', {}],
  ['friendAccept', () => coreApi.friendAccept('u1'), 'friend_accept', { userId: 'u1' }],
  ['friendRemove', () => coreApi.friendRemove('u1'), 'friend_remove', { userId: 'u1' }],
  ['dmOpen', () => coreApi.dmOpen('u1'), 'dm_open', { userId: 'u1' }],
  ['voiceSetMute', () => coreApi.voiceSetMute(true, false), 'voice_set_mute', { selfMute: true, selfDeaf: false }],
  ['voiceSetMedia', () => coreApi.voiceSetMedia(false, true), 'voice_set_media', { selfVideo: false, selfStream: true }],
  ['friendAdd', () => coreApi.friendAdd(B, 'ali_42'), 'friend_add', { baseUrl: B, username: 'ali_42' }],
  ['profilAc', () => coreApi.profilAc('u1'), 'profil_ac', { userId: 'u1' }],
  ['profilKapat', () => coreApi.profilKapat(), 'profil_kapat', {}],
  ['profilBioYaz', () => coreApi.profilBioYaz('merhaba'), 'profil_bio_yaz', { bio: 'merhaba' }],
  ['profilAdYaz', () => coreApi.profilAdYaz('Ali'), 'profil_ad_yaz', { ad: 'Ali' }],
  ['uyeAt', () => coreApi.uyeAt('u1'), 'uye_at', { userId: 'u1', reason: null }],
  ['uyeYasakla', () => coreApi.uyeYasakla('u1', 'spam'), 'uye_yasakla', { userId: 'u1', reason: 'spam' }],
  ['sunucuAdiYaz', () => coreApi.sunucuAdiYaz('Göl'), 'sunucu_adi_yaz', { name: 'Göl' }],
  ['sunucuSimgesiKaldir', () => coreApi.sunucuSimgesiKaldir(), 'sunucu_simgesi_kaldir', {}],
  ['uyeZamanAsimi', () => coreApi.uyeZamanAsimi('u1', 600), 'uye_zaman_asimi', { userId: 'u1', seconds: 600, reason: null }],
  ['uyeZamanAsimiKaldir', () => coreApi.uyeZamanAsimiKaldir('u1'), 'uye_zaman_asimi_kaldir', { userId: 'u1' }],
  ['uyeRutbe', () => coreApi.uyeRutbe('u1', 'moderator'), 'uye_rutbe', { userId: 'u1', rank: 'moderator' }],
  ['sahiplikDevret', () => coreApi.sahiplikDevret('u1'), 'sahiplik_devret', { userId: 'u1' }],
  ['rolAc', () => coreApi.rolAc('yeni rol', 0x16b364), 'rol_ac', { name: 'yeni rol', color: 1487716 }],
  ['rolDuzenle name only', () => coreApi.rolDuzenle('r1', { name: 'X' }), 'rol_duzenle', { roleId: 'r1', name: 'X', color: null }],
  ['rolDuzenle colour only', () => coreApi.rolDuzenle('r1', { color: 0 }), 'rol_duzenle', { roleId: 'r1', name: null, color: 0 }],
  ['rolTasi', () => coreApi.rolTasi('r1', true), 'rol_tasi', { roleId: 'r1', up: true }],
  ['rolSil', () => coreApi.rolSil('r1'), 'rol_sil', { roleId: 'r1' }],
  ['engelle', () => coreApi.engelle('u1', true), 'engelle', { kullaniciId: 'u1', engel: true }],
  ['okunduIsaretle', () => coreApi.okunduIsaretle('c1'), 'okundu_isaretle', { hedef: 'c1' }],
  ['sessizAyarla', () => coreApi.sessizAyarla('s1', false), 'sessiz_ayarla', { hedef: 's1', sessiz: false }],
  ['kanalAdi', () => coreApi.kanalAdi('c1', 'sohbet'), 'kanal_adi', { kanalId: 'c1', ad: 'sohbet' }],
  ['kanalSil', () => coreApi.kanalSil('c1'), 'kanal_sil', { kanalId: 'c1' }],
  ['sunucuSil', () => coreApi.sunucuSil('Göl'), 'sunucu_sil', { onayAdi: 'Göl' }],
  ['kategoriAc', () => coreApi.kategoriAc('Oyun'), 'kategori_ac', { ad: 'Oyun' }],
  ['kategoriAdi', () => coreApi.kategoriAdi('k1', 'Oyun'), 'kategori_adi', { kategoriId: 'k1', ad: 'Oyun' }],
  ['kategoriSil', () => coreApi.kategoriSil('k1'), 'kategori_sil', { kategoriId: 'k1' }],
  ['uyeRol', () => coreApi.uyeRol('u1', 'r1', false), 'uye_rol', { userId: 'u1', roleId: 'r1', give: false }],
  ['mesajBildir', () => coreApi.mesajBildir('c1', 'm1', 'spam'), 'mesaj_bildir', { channelId: 'c1', messageId: 'm1', category: 'spam', note: null }],
  ['profilBildir', () => coreApi.profilBildir('u1', 'diger', 'not'), 'profil_bildir', { userId: 'u1', category: 'diger', note: 'not' }],
  ['bildirimleriOkundu', () => coreApi.bildirimleriOkundu(), 'bildirimleri_okundu', {}],
  ['profilGorselKaldir', () => coreApi.profilGorselKaldir('banner'), 'profil_gorsel_kaldir', { tur: 'banner' }],
  ['createServer', () => coreApi.createServer(B, 'Göl'), 'create_server', { baseUrl: B, name: 'Göl' }],
  ['selectServer', () => coreApi.selectServer('s1'), 'select_server', { serverId: 's1' }],
  ['selectChannel', () => coreApi.selectChannel('c1'), 'select_channel', { channelId: 'c1' }],
  ['sendMessage', () => coreApi.sendMessage('selam'), 'send_message', { content: 'selam' }],
];

describe('envelope wrappers', () => {
  it.each(wrappers)('%s sends its command and arguments', async (_name, call, command, args) => {
    fake.answer(command, envelope(6));
    await expect(call()).resolves.toBeUndefined();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it.each(wrappers)('%s throws the CoreError of an error envelope', async (_name, call, command) => {
    fake.answer(command, errorEnvelope({ code: 5, message: 'bu kaynakta yetkin yok', sourceType: 6, serverCode: 'forbidden' }));
    const error = await call().then(() => null, (e: unknown) => e);
    expect(error).toBeInstanceOf(CoreError);
    expect(error).toMatchObject({ name: 'CoreError', code: 5, message: 'bu kaynakta yetkin yok', sourceType: 6, serverCode: 'forbidden' });
  });

  it('resolves with nothing for any type other than 9', async () => {
    for (const type of [0, 4, 6, 7, 10, 11, 12, 18]) {
      fake.answer('select_channel', envelope(type));
      await expect(coreApi.selectChannel('c1')).resolves.toBeUndefined();
    }
  });

  it('uses the unknown-error text for an error envelope without a message', async () => {
    fake.answer('sunucu_sil', errorEnvelope({ code: 1 }));
    await expect(coreApi.sunucuSil('x')).rejects.toMatchObject({
      message: 'Core bilinmeyen bir hata döndürdü',
      code: 1,
      sourceType: 0,
      serverCode: '',
    });
  });

  it('reports a JSON answer where an envelope belongs as a CoreError', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('select_home', null);
    await expect(coreApi.selectHome()).rejects.toBeInstanceOf(CoreError);
    expect(logged).toHaveBeenCalled();
  });

  it('passes a bridge rejection through as the same text', async () => {
    fake.reject('select_server', 'invalid args `serverId` for command `select_server`');
    await expect(coreApi.selectServer('s1')).rejects.toBe('invalid args `serverId` for command `select_server`');
  });
});

describe('optional arguments', () => {
  it.each([
    ['absent', undefined, null],
    ['empty', '', null],
    ['given', 'k1', 'k1'],
  ])('addChannel with a category %s sends %s', async (_n, categoryId, sent) => {
    fake.answer('add_channel', envelope(6));
    await coreApi.addChannel(B, 'genel', 'text', categoryId);
    expect(fake.calls[0]?.args?.categoryId).toBe(sent);
  });

  it.each([
    [undefined, null],
    ['x', 'x'],
  ])('mesajSil with reason %s sends %s', async (reason, sent) => {
    fake.answer('mesaj_sil', envelope(6));
    await coreApi.mesajSil('c1', 'm1', reason);
    expect(fake.calls[0]?.args).toEqual({ channelId: 'c1', messageId: 'm1', reason: sent });
  });

  it('yerlesimYaz sends ids in order and null for channels outside categories', async () => {
    fake.answer('yerlesim_yaz', envelope(6));
    await coreApi.yerlesimYaz(['a'], [{ id: 'c1', kategori: 'a' }, { id: 'c2' }, { id: 'c3', kategori: '' }]);
    expect(fake.calls[0]?.args).toEqual({
      kategoriIds: ['a'],
      kanalIds: ['c1', 'c2', 'c3'],
      kanalKategorileri: ['a', null, null],
    });
  });

  it('discordSunucu sends a missing announcement channel as null', async () => {
    fake.answer('discord_sunucu', '{"kod":"abc"}');
    await expect(coreApi.discordSunucu('d1', 's9')).resolves.toEqual({ kod: 'abc' });
    expect(fake.calls[0]?.args).toEqual({ durum: 'd1', sunucuId: 's9', duyuruKanali: null });
  });
});

describe('gateway connect', () => {
  const status = build(varint(1, 1), str(2, '42'), str(3, 'ali'), varint(5, 25000));

  it('sends every option key, absent ones as null, and returns the status', async () => {
    fake.answer('gateway_connect', envelope(17, status));
    const result = await coreApi.gatewayConnect(B, { mode: 'login', email: 'a@b.c', password: 'parola123' });
    expect(result).toMatchObject({ connected: true, userId: '42', username: 'ali', heartbeatIntervalMs: 25000 });
    expect(fake.calls[0]?.args).toEqual({
      baseUrl: B, mode: 'login', email: 'a@b.c', password: 'parola123', handle: null, username: null, code: null,
    });
  });

  it('throws with the server code of an unverified address', async () => {
    fake.answer('gateway_connect', errorEnvelope({ code: 5, message: 'e-posta dogrulanmadi', sourceType: 17, serverCode: 'email_dogrulanmadi' }));
    const error = await coreApi.gatewayConnect(B, { mode: 'login' }).catch((e: unknown) => e);
    expect(serverCodeOf(error)).toBe('email_dogrulanmadi');
    expect(isUnreachable(error)).toBe(false);
  });

  it('marks an unreachable server', async () => {
    fake.answer('gateway_connect', errorEnvelope({ code: 6, message: 'sunucuya ulasilamadi', sourceType: 17 }));
    const error = await coreApi.gatewayConnect(B, { mode: 'saved' }).catch((e: unknown) => e);
    expect(isUnreachable(error)).toBe(true);
  });
});

describe('other answer forms', () => {
  it('parses JSON-text answers', async () => {
    fake.answer('sunucu_yasaklari', '[]');
    await expect(coreApi.sunucuYasaklari()).resolves.toEqual([]);
    fake.answer('denetim_kaydi', '[{"id":"1","actor":"ali","action":"member_ban","target":"veli","reason":"","at":"2026-01-01"}]');
    await expect(coreApi.denetimKaydi()).resolves.toEqual([
      { id: '1', actor: 'ali', action: 'member_ban', target: 'veli', reason: '', at: '2026-01-01' },
    ]);
  });

  it('throws the parser error for a JSON answer that is not JSON', async () => {
    fake.answer('sunucu_sikayetleri', 'not json');
    await expect(coreApi.sunucuSikayetleri()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('returns plain values as they are', async () => {
    fake.answer('make_invite', 'XyZ12').answer('discord_durum', true).answer('voice_ice_servers', '[{"urls":"stun:x"}]');
    await expect(coreApi.makeInvite(B)).resolves.toBe('XyZ12');
    await expect(coreApi.discordDurum()).resolves.toBe(true);
    await expect(coreApi.voiceIceServers(B)).resolves.toBe('[{"urls":"stun:x"}]');
  });

  it('ignores the answers of nothing-style commands and rejects with their text', async () => {
    fake.answer('tepsi_metinleri', null).reject('sikayet_kapat', 'bu islem icin yonetici olmalisin');
    await expect(coreApi.tepsiMetinleri('Aç', 'Çık')).resolves.toBeUndefined();
    expect(fake.calls[0]?.args).toEqual({ ac: 'Aç', cik: 'Çık' });
    await expect(coreApi.sikayetKapat('r1', true, 'tamam')).rejects.toBe('bu islem icin yonetici olmalisin');
  });

  it('does not report an error envelope from logout', async () => {
    fake.answer('logout', errorEnvelope({ code: 3, message: 'uygulama durumu okunamadi (kilit zehirlendi)' }));
    await expect(coreApi.logout()).resolves.toBeUndefined();
  });

  it('sends image bytes as a raw body, the profile image kind as a header', async () => {
    fake.answer('profil_gorsel_yukle', envelope(7)).answer('sunucu_simgesi_yukle', envelope(6));
    const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47);
    await coreApi.profilGorselYukle('avatar', png);
    await coreApi.sunucuSimgesiYukle(png);
    expect(fake.calls).toEqual([
      { command: 'profil_gorsel_yukle', body: png, headers: { 'x-pelm-tur': 'avatar' } },
      { command: 'sunucu_simgesi_yukle', body: png, headers: {} },
    ]);
  });

  it('returns the self-test result and rejects a cut-short one with a range error', async () => {
    fake.answer('quic_self_test', envelope(16, build(double(1, 12.5), varint(3, 64))));
    await expect(coreApi.quicSelfTest(64)).resolves.toMatchObject({ handshakeMs: 12.5, bytesEchoed: 64 });
    fake.answer('quic_self_test', envelope(16, build(double(1, 12.5)).subarray(0, 4)));
    await expect(coreApi.quicSelfTest(64)).rejects.toBeInstanceOf(RangeError);
  });
});

describe('channel operations', () => {
  it('subscribes with a channel and hands every message to the callback as an envelope', async () => {
    fake.answer('subscribe_state', new Uint8Array(0));
    const received: CorePacket[] = [];
    await coreApi.subscribe((e) => received.push(e));
    const args = fake.calls[0]?.args as { channel: { pelmarisChannel: number } };
    expect(fake.calls[0]?.command).toBe('subscribe_state');
    expect(typeof args.channel.pelmarisChannel).toBe('number');
    fake.push(envelope(8, build(str(5, 'ali'))), args.channel.pelmarisChannel);
    fake.push(envelope(18));
    expect(received.map((e) => e.type)).toEqual([8, 18]);
  });

  it('hands on snapshots sent as changes whole, and asks for a whole one on a new channel when changes do not fit', async () => {
    fake.answer('subscribe_state', new Uint8Array(0));
    const received: CorePacket[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await coreApi.subscribe((e) => received.push(e));
    const first = fake.openChannelIds()[0]!;
    const state = [str(5, 'ayse'), message(15, str(1, 'u1'), str(2, 'uye-1'))];
    const renamed = [str(5, 'ali'), state[1]!];
    fake.push(envelope(8, build(...state)), first);
    fake.push(envelope(STATE_CHANGES, changesAgainst(state, renamed)), first);
    expect(received.map((e) => [e.type, hex(e.payload)])).toEqual([
      [8, hex(build(...state))],
      [8, hex(build(...renamed))],
    ]);

    // Changes naming a list the page does not hold: nothing shown, said once, a new channel asked for.
    fake.push(envelope(STATE_CHANGES, build(str(5, 'veli'), keptRun(24))), first);
    fake.push(envelope(STATE_CHANGES, build(keptRun(15))), first);
    expect(received).toHaveLength(2);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(String(errors.mock.calls[0]![0])).toMatch(/tam durum isteniyor.*24/);
    await vi.waitFor(() => expect(fake.openChannelIds()).toHaveLength(1));
    const second = fake.openChannelIds()[0]!;
    expect(second).not.toBe(first);
    const subscriptions = fake.callsOf('subscribe_state').map((c) => (c.args as { channel: { pelmarisChannel: number } }).channel.pelmarisChannel);
    expect(subscriptions).toEqual([first, second]);

    // The new channel starts whole, and changes fit again.
    fake.push(envelope(8, build(...renamed)), second);
    fake.push(envelope(STATE_CHANGES, changesAgainst(renamed, state)), second);
    expect(received.slice(2).map((e) => [e.type, hex(e.payload)])).toEqual([
      [8, hex(build(...renamed))],
      [8, hex(build(...state))],
    ]);
    errors.mockRestore();
  });

  it('rejects and closes the channel when the core refuses it', async () => {
    fake.answer('subscribe_state', errorEnvelope({ code: 3, message: 'uygulama durumu okunamadi (kilit zehirlendi)' }));
    await expect(coreApi.subscribe(() => {})).rejects.toBeInstanceOf(CoreError);
    expect(fake.openChannelIds()).toEqual([]);
  });

  it('sends an envelope as a raw body and returns the answer envelope', async () => {
    fake.answer('handle_core_packet', envelope(1));
    const answer = await coreApi.send({ type: 1 });
    expect(answer.type).toBe(1);
    expect(Array.from(fake.calls[0]?.body ?? [])).toEqual([0x08, 0x01]);
    expect(decode(fake.calls[0]!.body!).type).toBe(1);
  });
});

describe('commands outside coreApi', () => {
  it('sends their arguments and reads the package answer', async () => {
    fake.answer('dogrulama_kodu_gonder', null).answer('hesabi_sil', null).answer('magaza_paketi', true).answer('mikrofon_ayarlarini_ac', null);
    await dogrulamaKoduGonder(B, 'a@b.c', 'p');
    await hesabiSil('p');
    await expect(magazaPaketi()).resolves.toBe(true);
    await mikrofonAyarlariniAc();
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ['dogrulama_kodu_gonder', { baseUrl: B, email: 'a@b.c', password: 'p' }],
      ['hesabi_sil', { parola: 'p' }],
      ['magaza_paketi', {}],
      ['mikrofon_ayarlarini_ac', {}],
    ]);
  });

  it('reads the kod/mesaj rejection text', async () => {
    fake.reject('dogrulama_kodu_gonder', '{"kod":"kod_bekle","mesaj":"biraz bekle"}');
    const error = await dogrulamaKoduGonder(B, 'a', 'b').catch((e: unknown) => e);
    expect(parseKodMesaj(error)).toEqual({ kod: 'kod_bekle', mesaj: 'biraz bekle' });
    expect(parseKodMesaj('missing field `email`')).toBeNull();
    expect(parseKodMesaj('{"mesaj":"x"}')).toBeNull();
  });
});

describe('error texts', () => {
  it.each([
    ['a CoreError message', new CoreError({ code: 5, message: 'kanal bulunamadi', sourceType: 6, serverCode: 'not_found' }), 'kanal bulunamadi'],
    ['a rejection text', 'ayarlar acilamadi: yok', 'ayarlar acilamadi: yok'],
    ['an Error', new Error('boom'), 'boom'],
  ])('shows %s in Turkish unchanged', (_n, error, shown) => {
    expect(errorText(error)).toBe(shown);
  });

  it('tells a conflict by its server code alone', () => {
    const conflict = new CoreError({ code: 5, message: 'bu mesaji zaten bildirdin', sourceType: 6, serverCode: 'conflict' });
    expect(serverCodeOf(conflict)).toBe('conflict');
    expect(serverCodeOf('conflict')).toBe('');
  });
});

describe('error texts in English', () => {
  beforeEach(() => {
    vi.resetModules();
    window.localStorage.setItem('pelmaris-dil', 'en');
  });

  it('translates known core and server texts by exact match only', async () => {
    const { errorText: englishText } = await import('./errors');
    const { CoreError: FreshCoreError } = await import('./coreError');
    expect(englishText(new FreshCoreError({ code: 6, message: 'sunucuya ulasilamadi', sourceType: 17, serverCode: '' }))).toBe("Can't reach the server");
    expect(englishText('bu kaynakta yetkin yok')).toBe("You don't have permission for this");
    expect(englishText('sunucuya ulasilamadi: zaman asimi')).toBe('sunucuya ulasilamadi: zaman asimi');
    expect(englishText('kanal secimi cozulemedi: bilinmeyen kanal: 9')).toBe('kanal secimi cozulemedi: bilinmeyen kanal: 9');
  });

  it('uses the English unknown-error text', async () => {
    const { CoreError: FreshCoreError } = await import('./coreError');
    expect(new FreshCoreError({ code: 1, message: '', sourceType: 0, serverCode: '' }).message).toBe('Core returned an unknown error');
  });
});
