// The interface's one way to the core: one method per command. Screens call
// these and read the snapshot; they never decode answers themselves.
//
// Answer styles: "envelope" commands answer one CorePacket (type 9 carries an
// ErrorPacket and becomes a thrown CoreError); "JSON text" answers are parsed;
// "value" answers come back as they are; "nothing" answers are ignored. A
// bridge rejection (argument errors, failures of the last three styles)
// propagates unchanged as a plain text. Optional arguments are always sent,
// as null when absent, so the core's argument reader finds every key.
import {
  decode,
  decodeError,
  decodeGatewayStatus,
  decodeQuicSelfTest,
  decodeStateMirror,
  decodeWebRtcSignal,
  encode,
  type CorePacket,
  type EnvelopeInput,
  type GatewayStatus,
  type QuicSelfTest,
} from '../codec';
import { bridge, type Answer, type CommandArgs, type JsonValue } from '../platform';
import { CoreError, ERROR } from './coreError';
import { wholeSnapshots, type BufferInUse, type SnapshotPacket } from './wholeSnapshots';

export { CoreError, ERROR, STATE_MIRROR, UNREACHABLE, WEBRTC_SIGNAL } from './coreError';

function answerBytes(command: string, answer: Answer): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  // A host that answered JSON where bytes belong broke the contract; report it
  // like any core failure instead of crashing the screen.
  console.error(`Core yanıtı çözülemedi (${command}): ikili zarf bekleniyordu`, answer);
  throw new CoreError({ code: 1, message: '', sourceType: 0, serverCode: '' });
}

/** Reads an envelope answer; an error envelope becomes a thrown CoreError. */
export function checkEnvelope(command: string, answer: Answer): CorePacket {
  const envelope = decode(answerBytes(command, answer));
  if (envelope.type === ERROR) throw new CoreError(decodeError(envelope.payload));
  return envelope;
}

async function envelopeCall(command: string, args?: CommandArgs): Promise<CorePacket> {
  return checkEnvelope(command, await bridge().invoke(command, args));
}

async function envelopeCommand(command: string, args?: CommandArgs): Promise<void> {
  await envelopeCall(command, args);
}

async function rawEnvelopeCommand(command: string, body: Uint8Array, headers?: Record<string, string>) {
  checkEnvelope(command, await bridge().invokeRaw(command, body, headers));
}

async function jsonCommand<T = JsonValue>(command: string, args?: CommandArgs): Promise<T> {
  const answer = await bridge().invoke(command, args);
  if (typeof answer !== 'string') throw new SyntaxError(`${command}: JSON metni bekleniyordu`);
  return JSON.parse(answer) as T;
}

async function valueCommand(command: string, args?: CommandArgs): Promise<Answer> {
  return bridge().invoke(command, args);
}

async function nothingCommand(command: string, args?: CommandArgs): Promise<void> {
  await bridge().invoke(command, args);
}

function orNull<T>(value: T | null | undefined): T | null {
  return value ?? null;
}

/** Empty texts count as absent, for arguments where "" means none. */
function textOrNull(value: string | null | undefined): string | null {
  return value ? value : null;
}

function asText(command: string, answer: Answer): string {
  if (typeof answer !== 'string') throw `${command}: metin yanit bekleniyordu`;
  return answer;
}

export type ChannelKindArg = 'text' | 'voice';
export type ImageKind = 'avatar' | 'banner';

export interface RoleChanges {
  readonly name?: string | null;
  readonly color?: number | null;
}

export interface LayoutChannel {
  readonly id: string;
  /** Category id, or null/empty for a channel outside every category. */
  readonly kategori?: string | null;
}

export type GatewayMode = 'login' | 'register' | 'verify' | 'saved';

export interface GatewayOptions {
  readonly mode: GatewayMode;
  readonly email?: string | null;
  readonly password?: string | null;
  readonly handle?: string | null;
  readonly username?: string | null;
  readonly code?: string | null;
}

// Ban, report, audit and block lists as the core builds them.
export interface BanEntry {
  readonly userId: string;
  readonly username: string;
  readonly avatar: string;
  readonly initial: string;
  readonly reason: string;
  readonly at: string;
}
export interface ReportEntry {
  readonly id: string;
  readonly category: string;
  readonly note: string;
  readonly excerpt: string;
  readonly author: string;
  readonly at: string;
}
export interface AuditEntry {
  readonly id: string;
  readonly actor: string;
  readonly action: string;
  readonly target: string;
  readonly reason: string;
  readonly at: string;
}
export interface BlockedUser {
  readonly userId: string;
  readonly username: string;
  readonly avatar: string;
  readonly initial: string;
}

export const coreApi = {
  // Codec, for the few modules that read envelopes themselves.
  encode,
  decode,
  decodeError,
  decodeStateMirror,
  decodeWebRtcSignal,
  decodeQuicSelfTest,
  decodeGatewayStatus,

  /**
   * Opens the state channel: every message is read as an envelope and handed
   * to the callback, snapshots always whole (see wholeSnapshots). Resolves
   * once the core has registered the channel. Changes that cannot be applied
   * make it subscribe again on a new channel, whose first snapshot is whole;
   * the old channel closes once the core has the new one. `inUse` says which
   * snapshot buffers the callback's side still reads, so the others can be
   * written again.
   */
  async subscribe(callback: (envelope: SnapshotPacket) => void, inUse?: BufferInUse): Promise<void> {
    const open = async (): Promise<void> => {
      let renewing = false;
      const receive = wholeSnapshots(
        callback,
        () => {
          if (renewing) return;
          renewing = true;
          open().then(
            () => channel.close(),
            (error: unknown) => {
              renewing = false;
              console.error('Core kanalına yeniden abone olunamadı:', error);
            },
          );
        },
        inUse,
      );
      const channel = bridge().channel((bytes) => receive(decode(bytes)));
      try {
        await envelopeCall('subscribe_state', { channel });
      } catch (error) {
        channel.close();
        throw error;
      }
    };
    await open();
  },

  /** Sends an envelope to the core and returns its answer envelope. */
  async send(envelope: EnvelopeInput): Promise<CorePacket> {
    const answer = await bridge().invokeRaw('handle_core_packet', encode(envelope));
    return checkEnvelope('handle_core_packet', answer);
  },

  // The logout answer is not inspected: an error envelope is not reported.
  logout: () => nothingCommand('logout'),
  joinInvite: (baseUrl: string, code: string) => envelopeCommand('join_invite', { baseUrl, code }),
  makeInvite: async (baseUrl: string): Promise<string> =>
    asText('make_invite', await valueCommand('make_invite', { baseUrl })),
  addChannel: (baseUrl: string, name: string, kind: ChannelKindArg, categoryId?: string | null) =>
    envelopeCommand('add_channel', { baseUrl, name, kind, categoryId: textOrNull(categoryId) }),
  voiceSignalSend: (peerUserId: string, kind: string, data: string) =>
    envelopeCommand('voice_signal_send', { peerUserId, kind, data }),
  /** The server's ICE list as unparsed JSON text. */
  voiceIceServers: async (baseUrl: string): Promise<string> =>
    asText('voice_ice_servers', await valueCommand('voice_ice_servers', { baseUrl })),
  voiceLeave: () => envelopeCommand('voice_leave'),
  selectHome: () => envelopeCommand('select_home', {}),
  friendAccept: (userId: string) => envelopeCommand('friend_accept', { userId }),
  friendRemove: (userId: string) => envelopeCommand('friend_remove', { userId }),
  dmOpen: (userId: string) => envelopeCommand('dm_open', { userId }),
  tepsiMetinleri: (ac: string, cik: string) => nothingCommand('tepsi_metinleri', { ac, cik }),
  voiceSetMute: (selfMute: boolean, selfDeaf: boolean) =>
    envelopeCommand('voice_set_mute', { selfMute, selfDeaf }),
  voiceSetMedia: (selfVideo: boolean, selfStream: boolean) =>
    envelopeCommand('voice_set_media', { selfVideo, selfStream }),
  friendAdd: (baseUrl: string, username: string) => envelopeCommand('friend_add', { baseUrl, username }),
  profilAc: (userId: string) => envelopeCommand('profil_ac', { userId }),
  profilKapat: () => envelopeCommand('profil_kapat'),
  profilBioYaz: (bio: string) => envelopeCommand('profil_bio_yaz', { bio }),
  profilAdYaz: (ad: string) => envelopeCommand('profil_ad_yaz', { ad }),
  mesajSil: (channelId: string, messageId: string, reason?: string | null) =>
    envelopeCommand('mesaj_sil', { channelId, messageId, reason: orNull(reason) }),
  uyeAt: (userId: string, reason?: string | null) =>
    envelopeCommand('uye_at', { userId, reason: orNull(reason) }),
  uyeYasakla: (userId: string, reason?: string | null) =>
    envelopeCommand('uye_yasakla', { userId, reason: orNull(reason) }),
  sunucuAdiYaz: (name: string) => envelopeCommand('sunucu_adi_yaz', { name }),
  sunucuSimgesiYukle: (bytes: Uint8Array) => rawEnvelopeCommand('sunucu_simgesi_yukle', bytes),
  sunucuSimgesiKaldir: () => envelopeCommand('sunucu_simgesi_kaldir', {}),
  uyeZamanAsimi: (userId: string, seconds: number, reason?: string | null) =>
    envelopeCommand('uye_zaman_asimi', { userId, seconds, reason: orNull(reason) }),
  uyeZamanAsimiKaldir: (userId: string) => envelopeCommand('uye_zaman_asimi_kaldir', { userId }),
  sunucuYasaklari: () => jsonCommand<BanEntry[]>('sunucu_yasaklari'),
  yasakKaldir: (userId: string) => nothingCommand('yasak_kaldir', { userId }),
  sunucuSikayetleri: () => jsonCommand<ReportEntry[]>('sunucu_sikayetleri'),
  sikayetKapat: (reportId: string, actioned: boolean, resolution: string) =>
    nothingCommand('sikayet_kapat', { reportId, actioned, resolution }),
  denetimKaydi: () => jsonCommand<AuditEntry[]>('denetim_kaydi'),
  uyeRutbe: (userId: string, rank: string) => envelopeCommand('uye_rutbe', { userId, rank }),
  sahiplikDevret: (userId: string) => envelopeCommand('sahiplik_devret', { userId }),
  /** `color` is 0xRRGGBB. */
  rolAc: (name: string, color: number) => envelopeCommand('rol_ac', { name, color }),
  rolDuzenle: (roleId: string, changes: RoleChanges) =>
    envelopeCommand('rol_duzenle', { roleId, name: orNull(changes.name), color: orNull(changes.color) }),
  rolTasi: (roleId: string, up: boolean) => envelopeCommand('rol_tasi', { roleId, up }),
  rolSil: (roleId: string) => envelopeCommand('rol_sil', { roleId }),
  /** Whether a Discord account is linked, as the core returns it. */
  discordDurum: () => valueCommand('discord_durum') as Promise<boolean>,
  /** The link attempt's text, as the core returns it. */
  discordBaglan: () => valueCommand('discord_baglan') as Promise<string>,
  discordSayfasiAc: (url: string) => nothingCommand('discord_sayfasi_ac', { url }),
  discordSonuc: <T = JsonValue>(durum: string) => jsonCommand<T>('discord_sonuc', { durum }),
  discordKanallari: <T = JsonValue>(durum: string, sunucuId: string) =>
    jsonCommand<T>('discord_kanallari', { durum, sunucuId }),
  discordProfil: (durum: string, avatar: boolean, banner: boolean, ad: boolean) =>
    nothingCommand('discord_profil', { durum, avatar, banner, ad }),
  discordSunucu: <T = JsonValue>(durum: string, sunucuId: string, duyuruKanali?: string | null) =>
    jsonCommand<T>('discord_sunucu', { durum, sunucuId, duyuruKanali: orNull(duyuruKanali) }),
  engelle: (kullaniciId: string, engel: boolean) => envelopeCommand('engelle', { kullaniciId, engel }),
  engellenenler: () => jsonCommand<BlockedUser[]>('engellenenler'),
  okunduIsaretle: (hedef: string) => envelopeCommand('okundu_isaretle', { hedef }),
  sessizAyarla: (hedef: string, sessiz: boolean) => envelopeCommand('sessiz_ayarla', { hedef, sessiz }),
  bildirimTercihi: (acik: boolean, icerik: boolean, gizliMetin: string) =>
    nothingCommand('bildirim_tercihi', { acik, icerik, gizliMetin }),
  kanalAdi: (kanalId: string, ad: string) => envelopeCommand('kanal_adi', { kanalId, ad }),
  kanalSil: (kanalId: string) => envelopeCommand('kanal_sil', { kanalId }),
  sunucuSil: (onayAdi: string) => envelopeCommand('sunucu_sil', { onayAdi }),
  kategoriAc: (ad: string) => envelopeCommand('kategori_ac', { ad }),
  kategoriAdi: (kategoriId: string, ad: string) => envelopeCommand('kategori_adi', { kategoriId, ad }),
  kategoriSil: (kategoriId: string) => envelopeCommand('kategori_sil', { kategoriId }),
  yerlesimYaz: (kategoriIds: readonly string[], kanallar: readonly LayoutChannel[]) =>
    envelopeCommand('yerlesim_yaz', {
      kategoriIds: [...kategoriIds],
      kanalIds: kanallar.map((k) => k.id),
      kanalKategorileri: kanallar.map((k) => textOrNull(k.kategori)),
    }),
  uyeRol: (userId: string, roleId: string, give: boolean) =>
    envelopeCommand('uye_rol', { userId, roleId, give }),
  mesajBildir: (channelId: string, messageId: string, category: string, note?: string | null) =>
    envelopeCommand('mesaj_bildir', { channelId, messageId, category, note: orNull(note) }),
  profilBildir: (userId: string, category: string, note?: string | null) =>
    envelopeCommand('profil_bildir', { userId, category, note: orNull(note) }),
  bildirimleriOkundu: () => envelopeCommand('bildirimleri_okundu'),
  profilGorselYukle: (tur: ImageKind, bytes: Uint8Array) =>
    rawEnvelopeCommand('profil_gorsel_yukle', bytes, { 'x-pelm-tur': tur }),
  profilGorselKaldir: (tur: ImageKind) => envelopeCommand('profil_gorsel_kaldir', { tur }),
  createServer: (baseUrl: string, name: string) => envelopeCommand('create_server', { baseUrl, name }),
  selectServer: (serverId: string) => envelopeCommand('select_server', { serverId }),
  selectChannel: (channelId: string) => envelopeCommand('select_channel', { channelId }),
  sendMessage: (content: string) => envelopeCommand('send_message', { content }),
  acilisGirisi: (baseUrl: string) => nothingCommand('acilis_girisi', { baseUrl }),
  async gatewayConnect(baseUrl: string, options: GatewayOptions): Promise<GatewayStatus> {
    const envelope = await envelopeCall('gateway_connect', {
      baseUrl,
      handle: null,
      username: null,
      email: null,
      password: null,
      code: null,
      ...(Object.fromEntries(
        Object.entries(options).map(([key, value]) => [key, value ?? null]),
      ) as { [key: string]: JsonValue }),
    });
    return decodeGatewayStatus(envelope.payload);
  },
  async quicSelfTest(payloadLen: number): Promise<QuicSelfTest> {
    const envelope = await envelopeCall('quic_self_test', { payloadLen });
    return decodeQuicSelfTest(envelope.payload);
  },
};

export type CoreApi = typeof coreApi;
