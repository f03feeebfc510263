// The active channel's messages, one row each, in snapshot order.
import { memo, useState } from 'react';
import type { MessageItem } from '../codec';
import { Avatar } from '../dialogs/Avatar';
import { MessageText } from '../emoji';
import { t } from '../texts';
import { MessageOptions } from './MessageOptions';
import { NEW_ROW_AFTER_MS } from './rules';

/** Opens an author's profile card next to the clicked element. */
export type ProfileOpener = (userId: string, anchor: HTMLElement) => void;

export interface MessageListProps {
  readonly channelId: string;
  readonly messages: readonly MessageItem[];
  /** How many messages the channel has in all. */
  readonly total: number;
  /** Ids of blocked authors' messages the user chose to see. */
  readonly revealed: ReadonlySet<string>;
  readonly onReveal: (messageId: string) => void;
  readonly onOpenProfile: ProfileOpener;
}

/** Mount it with the channel id as key: a new channel builds a new list. */
export function MessageList({ channelId, messages, total, revealed, onReveal, onOpenProfile }: MessageListProps) {
  // Rows already there when the list is built do not animate; later ones do.
  const [builtAt] = useState(() => Date.now());
  return (
    <div className="mesaj-listesi">
      {total > messages.length && (
        <p className="mesaj-kirpildi">{t('mesajTrimmed', { gosterilen: messages.length, toplam: total })}</p>
      )}
      {messages.length === 0 ? (
        <p className="kanal-sessiz">{t('kanalSessiz')}</p>
      ) : (
        messages.map((message) => (
          <MessageRow
            key={message.id}
            channelId={channelId}
            message={message}
            builtAt={builtAt}
            hidden={message.authorBlocked && !revealed.has(message.id)}
            onReveal={onReveal}
            onOpenProfile={onOpenProfile}
          />
        ))
      )}
    </div>
  );
}

interface RowProps {
  readonly channelId: string;
  readonly message: MessageItem;
  readonly builtAt: number;
  /** A blocked author's message not revealed yet. */
  readonly hidden: boolean;
  readonly onReveal: (messageId: string) => void;
  readonly onOpenProfile: ProfileOpener;
}

// Memoised: a new message renders its own row only; unchanged messages keep their objects.
const MessageRow = memo(function MessageRow({ channelId, message, builtAt, hidden, onReveal, onOpenProfile }: RowProps) {
  const [arrived] = useState(() => Date.now() - builtAt > NEW_ROW_AFTER_MS);
  const { authorId, grouped } = message;
  const open = (e: { currentTarget: HTMLElement }) => onOpenProfile(authorId, e.currentTarget);
  const avatar = <Avatar size={34} initial={message.initial} src={message.avatar} mine={message.isMine} />;
  const color = message.authorColor ? { color: message.authorColor } : undefined;

  return (
    <div
      className="mesaj-satiri"
      data-mesaj-id={message.id}
      data-benim={message.isMine ? '' : undefined}
      data-grup={grouped ? '' : undefined}
      data-yeni={arrived ? '' : undefined}
    >
      {grouped ? (
        <span className="mesaj-avatar-yeri" aria-hidden="true" />
      ) : authorId ? (
        // The label button beside it is the keyboard's and screen reader's way in.
        <button type="button" className="mesaj-avatar-yeri mesaj-avatar-dugmesi" tabIndex={-1} aria-hidden="true" data-profil-capa="" onClick={open}>
          {avatar}
        </button>
      ) : (
        <span className="mesaj-avatar-yeri">{avatar}</span>
      )}
      <div className="mesaj-govdesi">
        {!grouped &&
          (authorId ? (
            <button type="button" className="mesaj-yazari" style={color} data-profil-capa="" onClick={open}>
              {message.authorLabel}
            </button>
          ) : (
            <span className="mesaj-yazari" style={color}>
              {message.authorLabel}
            </span>
          ))}
        {hidden ? (
          <button type="button" className="engelli-mesaj" onClick={() => onReveal(message.id)}>
            {t('engelliMesaj')}
          </button>
        ) : (
          <MessageText text={message.content} />
        )}
      </div>
      <MessageOptions channelId={channelId} message={message} />
    </div>
  );
});
