// Fixed numbers and small decisions of the message view, kept apart from the
// components so they can be checked as tables.
import type { TextKey } from '../texts';

/** The composer's length limit, the same as the core's. */
export const MESSAGE_LIMIT = 2000;
/** The counter appears this many characters before the limit. */
export const COUNTER_FROM = 1800;
/** A core warning older than this when it arrives is stale and not shown. */
export const WARNING_MAX_AGE_MS = 10_000;
/** How long a shown warning stays. */
export const WARNING_SHOWN_MS = 5000;
/** Rows mounted this long after their list was built count as new arrivals. */
export const NEW_ROW_AFTER_MS = 400;
/** Extra wait after a time-out's end before it is looked at again. */
export const TIMEOUT_RECHECK_SLACK_MS = 250;
/** The longest delay a browser timer takes (2^31 - 1 ms). */
export const MAX_TIMER_MS = 2 ** 31 - 1;

const WARNING_TEXTS: Readonly<Record<string, TextKey>> = {
  rate_limited: 'uyariHiz',
  message_too_long: 'uyariUzun',
  timed_out: 'uyariZamanAsimi',
  stream_busy: 'uyariYayinMesgul',
  blocked: 'uyariEngel',
  login_not_saved: 'uyariGirisKaydedilemedi',
};

/** The text of a core warning code; unknown codes get the general text. */
export function warningTextKey(code: string): TextKey {
  return Object.prototype.hasOwnProperty.call(WARNING_TEXTS, code) ? WARNING_TEXTS[code]! : 'uyariGenel';
}

/** Warnings that the shell keeps in view by a state of their own, so a toast would say them twice. */
const WARNINGS_SHOWN_ELSEWHERE: ReadonlySet<string> = new Set(['login_not_saved']);

/** Whether a warning from a snapshot is to be shown now. */
export function warningIsFresh(code: string, atMs: number, nowMs: number): boolean {
  return code !== '' && atMs !== 0 && nowMs - atMs <= WARNING_MAX_AGE_MS && !WARNINGS_SHOWN_ELSEWHERE.has(code);
}

/** Characters left, or null while the counter is not shown. */
export function charactersLeft(length: number): number | null {
  return length >= COUNTER_FROM ? MESSAGE_LIMIT - length : null;
}

/** Delay of the timer that looks at a time-out again once it should have ended. */
export function timeoutRecheckDelay(untilMs: number, nowMs: number): number {
  return Math.min(Math.max(0, untilMs - nowMs) + TIMEOUT_RECHECK_SLACK_MS, MAX_TIMER_MS);
}

/** The parts of a message the options menu depends on. */
export interface MenuFacts {
  readonly isMine: boolean;
  readonly authorId: string;
  readonly canDelete: boolean;
  readonly canReport: boolean;
  readonly canKickAuthor: boolean;
  readonly canBanAuthor: boolean;
  readonly authorBlocked: boolean;
}

export type MenuCode = 'bildir' | 'sil' | 'zaman' | 'at' | 'yasakla' | 'engelle' | 'engel-kaldir';

/** The options menu's items in order; empty when the message offers none. */
export function menuCodes(m: MenuFacts): MenuCode[] {
  const canBlock = !m.isMine && m.authorId !== '';
  // Ban rights alone offer no menu.
  if (!m.canDelete && !m.canReport && !m.canKickAuthor && !canBlock) return [];
  const codes: MenuCode[] = [];
  if (m.canReport) codes.push('bildir');
  if (m.canDelete) codes.push('sil');
  if (m.canKickAuthor) codes.push('zaman', 'at');
  if (m.canBanAuthor) codes.push('yasakla');
  if (canBlock) codes.push(m.authorBlocked ? 'engel-kaldir' : 'engelle');
  return codes;
}
