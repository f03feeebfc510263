// The active channel's messages, one row each, in snapshot order; a long
// history renders only the rows in view.
import { memo, useCallback, useRef, useState } from 'react';
import type { MessageItem } from '../codec';
import { VirtualList } from '../controls/VirtualList';
import { Avatar } from '../dialogs/Avatar';
import { MessageText } from '../emoji';
import { t } from '../texts';
import { ARRIVAL_MS, createArrival } from './arrival';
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

/** A row's height before it is measured: a first row of a run, or a continuation. */
const estimateRow = (message: MessageItem) => (message.grouped ? 27 : 48);
const messageKey = (message: MessageItem) => message.id;

/**
 * The scroller and its rows, bottom-up. Mount it with the channel id as key:
 * a new channel builds a new list.
 */
export function MessageList({ channelId, messages, total, revealed, onReveal, onOpenProfile }: MessageListProps) {
  // Rows already there when the list is built do not animate; later arrivals
  // do. A long list mounts rows as they scroll into view, so arrival is when a
  // message was first seen, not when its row mounted.
  const [builtAt] = useState(() => Date.now());
  const seen = useRef(new Map<string, number>());
  const arrivedLater = useCallback(
    (id: string) => {
      let at = seen.current.get(id);
      if (at === undefined) {
        at = Date.now();
        seen.current.set(id, at);
      }
      return at - builtAt > NEW_ROW_AFTER_MS;
    },
    [builtAt],
  );
  for (const message of messages) arrivedLater(message.id);
  // A long list's row that mounts once its message's motion would have ended
  // (scrolled into view later) shows still, as it would have in a list that
  // rendered every row.
  const stillArriving = useCallback((id: string) => Date.now() - (seen.current.get(id) ?? 0) < ARRIVAL_MS, []);
  const [arrive] = useState(createArrival);

  // Kept while its inputs stay, so that the rows already there render nothing
  // when a message comes in.
  const renderItem = useCallback(
    (message: MessageItem) => (
      <MessageRow
        channelId={channelId}
        message={message}
        arrived={arrivedLater(message.id)}
        arrive={arrivedLater(message.id) && stillArriving(message.id) ? arrive : undefined}
        hidden={message.authorBlocked && !revealed.has(message.id)}
        onReveal={onReveal}
        onOpenProfile={onOpenProfile}
      />
    ),
    [channelId, arrivedLater, stillArriving, arrive, revealed, onReveal, onOpenProfile],
  );

  const note = total > messages.length && (
    <p className="mesaj-kirpildi">{t('mesajTrimmed', { gosterilen: messages.length, toplam: total })}</p>
  );
  if (messages.length === 0) {
    return (
      <div className="mesaj-alani">
        <div className="mesaj-kaydirici">
          <div className="mesaj-listesi">
            {note}
            <p className="kanal-sessiz">{t('kanalSessiz')}</p>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="mesaj-alani">
      <VirtualList
        className="mesaj-kaydirici"
        innerClassName="mesaj-listesi"
        anchor="end"
        gap={8}
        lead={note}
        items={messages}
        itemKey={messageKey}
        estimateSize={estimateRow}
        renderItem={renderItem}
      />
    </div>
  );
}

interface RowProps {
  readonly channelId: string;
  readonly message: MessageItem;
  /** Came after the list was built. */
  readonly arrived: boolean;
  /** Plays the arrival on the row as it mounts; none once the arrival is over. */
  readonly arrive: ((row: HTMLElement | null) => void) | undefined;
  /** A blocked author's message not revealed yet. */
  readonly hidden: boolean;
  readonly onReveal: (messageId: string) => void;
  readonly onOpenProfile: ProfileOpener;
}

// Memoised: a new message renders its own row only; unchanged messages keep their objects.
const MessageRow = memo(function MessageRow({ channelId, message, arrived, arrive, hidden, onReveal, onOpenProfile }: RowProps) {
  const { authorId, grouped } = message;
  const open = (e: { currentTarget: HTMLElement }) => onOpenProfile(authorId, e.currentTarget);
  const avatar = <Avatar size={34} initial={message.initial} src={message.avatar} mine={message.isMine} />;
  const color = message.authorColor ? { color: message.authorColor } : undefined;

  return (
    <div
      ref={arrive}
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
