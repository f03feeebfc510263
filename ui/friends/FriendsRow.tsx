// Above the direct messages in the home view: the friends row with the
// number of incoming requests, and the direct-message heading.
import type { FriendItem } from '../codec';
import { IconUsers } from '../controls/icons';
import { t } from '../texts';
import { incomingCount } from './model';
import './friends.css';

export interface FriendsRowProps {
  readonly friends: readonly FriendItem[];
  readonly friendsOpen: boolean;
  /** Brings the messages panel forward and opens the friends page. */
  readonly openFriends: () => void;
}

export function FriendsRow({ friends, friendsOpen, openFriends }: FriendsRowProps) {
  const incoming = incomingCount(friends);
  return (
    <div data-yuva="arkadaslar-satiri">
      <button
        type="button"
        className="pm-liste arkadaslar-satiri"
        data-arkadaslar=""
        data-secili={friendsOpen ? '' : undefined}
        onClick={openFriends}
      >
        <IconUsers />
        <span className="arkadaslar-satiri-adi">{t('arkadaslar')}</span>
        {incoming > 0 && <span className="sayi-rozeti arkadas-rozeti">{incoming}</span>}
      </button>
      <h3 className="dm-basligi">{t('dmler')}</h3>
    </div>
  );
}
