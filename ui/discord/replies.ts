// Reading the Discord bridge's replies. The core hands them over as the chat
// server's JSON, unchecked, so every field is read defensively: a reply that
// cannot be used at all becomes a MalformedReply, odd fields fall back to empty.

import { CoreError } from '../core/coreApi';
import { rejectionText } from '../platform/bridge';
import { t } from '../texts';

export interface DiscordProfile {
  readonly avatar: string;
  readonly banner: string;
  readonly ad: string;
}

export interface DiscordServer {
  readonly id: string;
  readonly ad: string;
  readonly simge: string;
  readonly botVar: boolean;
  readonly botEkle: string;
}

/** A finished link: what the dialog shows (either part may be absent). */
export interface LinkResult {
  readonly profil: DiscordProfile | null;
  readonly sunucular: readonly DiscordServer[] | null;
}

export type LinkReply =
  | { readonly kind: 'bekliyor' }
  | { readonly kind: 'iptal' }
  | { readonly kind: 'hata' }
  | { readonly kind: 'hazir'; readonly result: LinkResult };

export interface DiscordChannel {
  readonly id: string;
  readonly ad: string;
}

export interface ImportResult {
  readonly davet: string;
  readonly kanalSayisi: number;
  readonly rolSayisi: number;
  /** Announcement status; "" when none was asked for or none was reported. */
  readonly duyuru: string;
}

/** A reply whose shape the dialog cannot use. */
export class MalformedReply extends Error {
  override readonly name = 'MalformedReply';
}

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function readServer(value: unknown): DiscordServer | null {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return null;
  return {
    id: value.id,
    ad: text(value.ad),
    simge: text(value.simge),
    botVar: value.bot_var === true,
    botEkle: text(value.bot_ekle),
  };
}

/** Reads a `discord_sonuc` reply. Only `hazir: true` finishes the link. */
export function readLinkReply(value: unknown): LinkReply {
  if (!isObject(value)) throw new MalformedReply();
  if (value.hazir !== true) return { kind: 'bekliyor' };
  const hata = value.hata;
  if (hata !== undefined && hata !== null && hata !== '') return { kind: hata === 'iptal' ? 'iptal' : 'hata' };
  const profil = isObject(value.profil)
    ? { avatar: text(value.profil.avatar), banner: text(value.profil.banner), ad: text(value.profil.ad) }
    : null;
  const sunucular = Array.isArray(value.sunucular)
    ? value.sunucular.map(readServer).filter((s): s is DiscordServer => s !== null)
    : null;
  return { kind: 'hazir', result: { profil, sunucular } };
}

/** Reads a `discord_kanallari` reply; entries without an id are skipped. */
export function readChannels(value: unknown): DiscordChannel[] {
  if (!Array.isArray(value)) throw new MalformedReply();
  const channels: DiscordChannel[] = [];
  for (const entry of value) {
    if (isObject(entry) && typeof entry.id === 'string' && entry.id !== '') {
      channels.push({ id: entry.id, ad: text(entry.ad) });
    }
  }
  return channels;
}

/** Reads a `discord_sunucu` reply; without an invite code nothing can be joined. */
export function readImportResult(value: unknown): ImportResult {
  if (!isObject(value) || typeof value.davet !== 'string' || value.davet === '') {
    throw new MalformedReply();
  }
  return {
    davet: value.davet,
    kanalSayisi: count(value.kanal_sayisi),
    rolSayisi: count(value.rol_sayisi),
    duyuru: text(value.duyuru),
  };
}

/** The link token of `discord_baglan`; the core answers "" when the server sent none. */
export function readLinkToken(value: unknown): string {
  if (typeof value !== 'string' || value === '') throw new MalformedReply();
  return value;
}

/**
 * The text shown for a failed step: the command's own text as it comes
 * (a core error's message or the rejection), or ours for an unreadable reply.
 * JSON text that does not parse reaches us as a SyntaxError.
 */
export function failureText(error: unknown): string {
  if (error instanceof MalformedReply || error instanceof SyntaxError) return t('discordYanitOkunamadi');
  if (error instanceof CoreError) return error.message;
  return rejectionText(error);
}

/** The message shown after an import, with the announcement's outcome. */
export function importMessage(result: ImportResult): string {
  const done = t('discordAktarildi', { kanal: result.kanalSayisi, rol: result.rolSayisi, kod: result.davet });
  let note = '';
  if (result.duyuru === 'gonderildi') note = t('discordDuyuruGitti');
  else if (result.duyuru === 'izin_yok') note = t('discordDuyuruIzinYok');
  else if (result.duyuru !== '') note = t('discordDuyuruGitmedi');
  return `${done} ${note}`.trim();
}
