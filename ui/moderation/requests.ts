// What the message options, the member menu and the profile card ask the
// moderation host for, and the fixed choices its dialogs offer.
import type { MessageItem } from '../codec';

/** The parts of a snapshot message the message dialogs use. */
export type MessageTarget = Pick<MessageItem, 'id' | 'deleteNeedsReason'>;

export type MessageKind = 'sil' | 'bildir';
export type UserKind = 'engelle' | 'at' | 'yasakla' | 'zaman' | 'zamanKaldir' | 'devret' | 'profil';

// One member per kind, so a kind narrows the request to its own data.
type MessageRequestOf<K> = K extends MessageKind
  ? { readonly kind: K; readonly channelId: string; readonly message: MessageTarget }
  : never;
type UserRequestOf<K> = K extends UserKind ? { readonly kind: K; readonly userId: string; readonly ad: string } : never;

export type ModerationRequest = MessageRequestOf<MessageKind> | UserRequestOf<UserKind>;

export type MessageRequest = Extract<ModerationRequest, { kind: MessageKind }>;
export type UserRequest = Extract<ModerationRequest, { kind: UserKind }>;

export function isMessageRequest(request: ModerationRequest): request is MessageRequest {
  return request.kind === 'sil' || request.kind === 'bildir';
}

/** Kind and target: a new target always gets a fresh dialog. */
export function requestKey(request: ModerationRequest): string {
  return isMessageRequest(request) ? `${request.kind}-${request.message.id}` : `${request.kind}-${request.userId}`;
}

/** Time-out lengths in seconds, the only ones the core accepts. */
export const DURATIONS = [60, 300, 600, 3600, 86400, 604800] as const;
export type Duration = (typeof DURATIONS)[number];
export const DEFAULT_DURATION: Duration = 600;

export const REPORT_CATEGORIES = ['spam', 'taciz', 'yasa_disi', 'zararli_baglanti', 'diger'] as const;
export type ReportCategory = (typeof REPORT_CATEGORIES)[number];

export const NOTE_LIMIT = 1000;

/** An empty reason or note travels as null. */
export function orNull(text: string): string | null {
  return text === '' ? null : text;
}
