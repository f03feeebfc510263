// The three lists of the server settings as the core answers them (JSON text
// already parsed by the command layer), read defensively: a record without its
// id is left out, a missing or non-text field becomes "", and an answer that is
// not a list at all is a failure rather than an empty page.
import type { AuditEntry, BanEntry, ReportEntry } from '../../core/coreApi';
import { hasTextKey, t } from '../../texts';
import { formatMoment } from '../../texts/locale';

/** An answer that is not a list of records. */
export class MalformedList extends Error {
  constructor(readonly command: string) {
    super(`${command}: liste bekleniyordu`);
    this.name = 'MalformedList';
  }
}

function text(record: Record<string, unknown>, key: string): string {
  const value = record[key];
  return typeof value === 'string' ? value : '';
}

function readList<T>(command: string, answer: unknown, idKey: string, fields: readonly string[]): T[] {
  if (!Array.isArray(answer)) throw new MalformedList(command);
  const out: T[] = [];
  for (const item of answer) {
    if (item === null || typeof item !== 'object' || Array.isArray(item)) continue;
    const record = item as Record<string, unknown>;
    if (typeof record[idKey] !== 'string' || record[idKey] === '') continue;
    out.push(Object.fromEntries(fields.map((f) => [f, text(record, f)])) as T);
  }
  return out;
}

export function readBans(answer: unknown): BanEntry[] {
  return readList('sunucu_yasaklari', answer, 'userId', ['userId', 'username', 'avatar', 'initial', 'reason', 'at']);
}

export function readReports(answer: unknown): ReportEntry[] {
  return readList('sunucu_sikayetleri', answer, 'id', ['id', 'category', 'note', 'excerpt', 'author', 'at']);
}

export function readAudit(answer: unknown): AuditEntry[] {
  return readList('denetim_kaydi', answer, 'id', ['id', 'actor', 'action', 'target', 'reason', 'at']);
}

/** `at` as local date and time in the chosen language's form, or "" when it is not a time. */
export function shownTime(at: string, format: (date: Date) => string = (d) => formatMoment(d)): string {
  if (at.trim() === '') return '';
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? '' : format(date);
}

/** A text built from a prefix and a value from the core, or null when there is no such text. */
export function prefixedText(prefix: string, value: string): string | null {
  const key = `${prefix}${value}`;
  return value !== '' && hasTextKey(key) ? t(key) : null;
}

const ARROW = ' → ';

/** What an audit entry's target reads as, by its action. */
export function auditTarget(action: string, target: string): string {
  switch (action) {
    case 'member_rank': {
      const at = target.lastIndexOf(ARROW);
      if (at < 0) return target;
      const rank = target.slice(at + ARROW.length);
      return `${target.slice(0, at)}${ARROW}${prefixedText('rutbe_', rank) ?? rank}`;
    }
    case 'channel_update':
      return target.replace('>', ARROW);
    case 'server_update':
      if (target === 'icon_set') return t('denSimgeYuklendi');
      if (target === 'icon_removed') return t('denSimgeKaldirildi');
      if (target.startsWith('name:')) return t('denYeniAd', { ad: target.slice(5) });
      return target;
    default:
      return target;
  }
}
