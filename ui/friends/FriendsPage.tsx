// The friends page in the messages panel: online, all and pending tabs, the
// add-friend button, and each entry's actions by relation.
import { memo, useRef, useState, type KeyboardEvent } from 'react';
import type { FriendItem } from '../codec';
import { coreApi } from '../core/coreApi';
import { Avatar } from '../dialogs/Avatar';
import { useFocusAfterRemoval } from '../controls/useFocusAfterRemoval';
import { VirtualList } from '../controls/VirtualList';
import { ConfirmDialog } from '../dialogs/ConfirmDialog';
import { openDialog } from '../dialogs/DialogHost';
import { t, type TextKey } from '../texts';
import { acceptFriend, dropRequest, openDirectMessage } from './actions';
import { entriesOf, pendingCount, TABS, type FriendsTab } from './model';
import './friends.css';

const TAB_LABEL: Readonly<Record<FriendsTab, TextKey>> = {
  cevrimici: 'sekmeCevrimici',
  tumu: 'sekmeTumu',
  bekleyen: 'sekmeBekleyen',
};

const EMPTY_TEXT: Readonly<Record<FriendsTab, TextKey>> = {
  cevrimici: 'cevrimiciArkadasYok',
  tumu: 'arkadasYok',
  bekleyen: 'bekleyenYok',
};

export interface FriendsPageProps {
  readonly friends: readonly FriendItem[];
}

const friendKey = (friend: FriendItem) => friend.userId;
const friendSize = () => 52;

/** The tab the arrow keys, Home and End lead to from `current`; null for other keys. */
function tabAfterKey(current: FriendsTab, key: string): FriendsTab | null {
  const at = TABS.indexOf(current);
  switch (key) {
    case 'ArrowRight':
      return TABS[(at + 1) % TABS.length]!;
    case 'ArrowLeft':
      return TABS[(at + TABS.length - 1) % TABS.length]!;
    case 'Home':
      return TABS[0]!;
    case 'End':
      return TABS[TABS.length - 1]!;
    default:
      return null;
  }
}

/** Renders again only when the friends list changes (unchanged lists keep their array). */
export const FriendsPage = memo(function FriendsPage({ friends }: FriendsPageProps) {
  const [tab, setTab] = useState<FriendsTab>('cevrimici');
  const [removing, setRemoving] = useState<FriendItem | null>(null);
  const pending = pendingCount(friends);
  const entries = entriesOf(friends, tab);
  // The list hands the focus on between its rows; when its last row goes (an accepted,
  // declined or removed entry), the list goes too and its empty note takes the focus.
  const pageRef = useRef<HTMLDivElement>(null);
  useFocusAfterRemoval(pageRef, '.arkadas', () => pageRef.current?.querySelector<HTMLElement>('.bos-liste') ?? null);

  // One tab stop for the row: the arrow keys choose and focus the next tab.
  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = tabAfterKey(tab, e.key);
    if (next === null) return;
    e.preventDefault();
    setTab(next);
    e.currentTarget.querySelector<HTMLElement>(`[data-sekme="${next}"]`)?.focus();
  };

  return (
    <div ref={pageRef} className="panel-govde arkadaslar-sayfasi" data-yuva="arkadaslar-sayfasi">
      <div className="arkadas-ustu">
        <div role="tablist" aria-label={t('arkadaslar')} className="arkadas-sekmeleri" onKeyDown={onTabKey}>
          {TABS.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              className="pm-hayalet arkadas-sekmesi"
              data-sekme={id}
              data-secili={id === tab ? '' : undefined}
              aria-selected={id === tab}
              tabIndex={id === tab ? 0 : -1}
              onClick={() => setTab(id)}
            >
              {t(TAB_LABEL[id])}
              {id === 'bekleyen' && pending > 0 && <span className="sayi-rozeti arkadas-rozeti">{pending}</span>}
            </button>
          ))}
        </div>
        <button type="button" className="pm-birincil" data-eylem="arkadas-ekle" onClick={() => openDialog('arkadas')}>
          {t('arkadasEkle')}
        </button>
      </div>
      {entries.length === 0 ? (
        <p className="bos-liste">{t(EMPTY_TEXT[tab])}</p>
      ) : (
        <VirtualList
          className="arkadas-listesi"
          items={entries}
          itemKey={friendKey}
          estimateSize={friendSize}
          renderItem={(friend) => <FriendEntry friend={friend} onRemove={setRemoving} />}
        />
      )}
      {removing && (
        <ConfirmDialog
          title={t('arkadasliktanCikarBaslik')}
          description={t('arkadasliktanCikarAciklama', { ad: removing.displayName })}
          confirmText={t('arkadasliktanCikar')}
          reasonMode="yok"
          action={() => coreApi.friendRemove(removing.userId)}
          onClose={() => setRemoving(null)}
        />
      )}
    </div>
  );
});

function stateText(friend: FriendItem): string {
  switch (friend.relation) {
    case 'incoming':
      return t('gelenIstek');
    case 'outgoing':
      return t('gidenIstek');
    default:
      return friend.online ? t('cevrimici') : t('cevrimdisi');
  }
}

interface ActionButton {
  readonly code: string;
  readonly label: TextKey;
  readonly primary?: boolean;
  readonly run: () => void;
}

function actionsOf(friend: FriendItem, onRemove: () => void): ActionButton[] {
  const id = friend.userId;
  switch (friend.relation) {
    case 'friend':
      return [
        { code: 'mesaj', label: 'mesajGonder', run: () => openDirectMessage(id) },
        { code: 'cikar', label: 'arkadasliktanCikar', run: onRemove },
      ];
    case 'incoming':
      return [
        { code: 'kabul', label: 'kabulEt', primary: true, run: () => acceptFriend(id) },
        { code: 'reddet', label: 'reddet', run: () => dropRequest(id) },
      ];
    case 'outgoing':
      return [{ code: 'iptal', label: 'istegiIptalEt', run: () => dropRequest(id) }];
    default:
      return [];
  }
}

interface FriendEntryProps {
  readonly friend: FriendItem;
  readonly onRemove: (friend: FriendItem) => void;
}

const FriendEntry = memo(function FriendEntry({ friend, onRemove }: FriendEntryProps) {
  const isFriend = friend.relation === 'friend';
  return (
    <div className="arkadas" data-kullanici={friend.userId} data-iliski={friend.relation}>
      <span className="arkadas-avatar">
        <Avatar size={34} initial={friend.initial} src={friend.avatar} />
        {isFriend && <span className="cevrimici-nokta" data-cevrimici={friend.online ? '' : undefined} />}
      </span>
      <span className="arkadas-bilgi">
        <span className="arkadas-adi">{friend.displayName}</span>
        <span className="arkadas-durum">
          {friend.handle ? `@${friend.handle}` : ''}
          {' · '}
          {stateText(friend)}
        </span>
      </span>
      <span className="arkadas-eylemleri">
        {actionsOf(friend, () => onRemove(friend)).map((a) => (
          <button
            key={a.code}
            type="button"
            className={a.primary ? 'pm-birincil' : 'pm-hayalet'}
            data-eylem={a.code}
            onClick={a.run}
          >
            {t(a.label)}
          </button>
        ))}
      </span>
    </div>
  );
});
