// Snapshots for the message view's tests, written as protobuf bytes and read
// back by the interface's own reader, as the store does.
import { decodeStateMirror, type MessageItem, type StateMirror } from '../codec';
import { build, message, str, varint, type Part } from '../testing/protobuf';

export interface ChatSpec {
  readonly activeChannelId?: string;
  readonly isConnected?: boolean;
  readonly messages?: readonly Partial<MessageItem>[];
  readonly activeChannelTotal?: number;
  readonly myTimeoutUntilMs?: number;
  readonly warning?: string;
  readonly warningAtMs?: number;
}

/** Empty texts, false flags and zero numbers are left out, as the core leaves them out. */
function field(n: number, value: string | boolean | number | undefined): Part[] {
  if (value === undefined || value === '' || value === false || value === 0) return [];
  return [typeof value === 'string' ? str(n, value) : varint(n, value)];
}

function messageParts(m: Partial<MessageItem>): Part[] {
  return [
    ...field(1, m.id), ...field(2, m.authorLabel), ...field(3, m.content), ...field(4, m.isMine),
    ...field(5, m.initial), ...field(6, m.grouped), ...field(7, m.avatar), ...field(8, m.authorId),
    ...field(9, m.canDelete), ...field(10, m.deleteNeedsReason), ...field(11, m.canReport),
    ...field(12, m.authorColor), ...field(13, m.canKickAuthor), ...field(14, m.canBanAuthor),
    ...field(15, m.authorBlocked),
  ];
}

/** Connected, in channel "k1", unless the spec says otherwise. */
export function chatSnapshot(spec: ChatSpec = {}): StateMirror {
  return decodeStateMirror(
    build(
      ...field(1, spec.activeChannelId ?? 'k1'),
      ...field(2, spec.isConnected ?? true),
      ...(spec.messages ?? []).map((m) => message(12, ...messageParts(m))),
      ...field(13, spec.activeChannelTotal),
      ...field(26, spec.myTimeoutUntilMs),
      ...field(30, spec.warning),
      ...field(31, spec.warningAtMs),
    ),
  );
}
