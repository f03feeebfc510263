// The active-now panel of the home view: who is in a voice room, with a
// one-click join, then the online friends who are not in one.
import type { ActiveNowItem, FriendItem } from '../codec';
import { IconSpeaker } from '../controls/icons';
import { Avatar } from '../dialogs/Avatar';
import { t } from '../texts';
import { joinRoom } from './actions';
import { activeNowKeys, onlineOutsideVoice } from './model';
import './friends.css';

export interface ActiveNowProps {
  readonly activeNow: readonly ActiveNowItem[];
  readonly friends: readonly FriendItem[];
  readonly activeVoiceRoomId: string;
  readonly openProfileCard: (userId: string, anchor: HTMLElement) => void;
}

export function ActiveNow({ activeNow, friends, activeVoiceRoomId, openProfileCard }: ActiveNowProps) {
  const online = onlineOutsideVoice(friends, activeNow);
  const keys = activeNowKeys(activeNow);
  return (
    <div className="panel-govde su-an-aktif" data-yuva="su-an-aktif">
      {activeNow.length === 0 ? (
        <p className="bos-liste">{t('kimseSesteDegil')}</p>
      ) : (
        <section className="aktif-bolum">
          <h3 className="aktif-baslik">{t('suAnSeste')}</h3>
          {activeNow.map((entry, index) => (
            <div key={keys[index]} className="aktif-kisi" data-aktif-kisi={entry.userId}>
              <button
                type="button"
                className="aktif-avatar"
                title={entry.displayName}
                data-profil-capa=""
                onClick={(e) => openProfileCard(entry.userId, e.currentTarget)}
              >
                <Avatar size={28} initial={entry.initial} src={entry.avatar} />
              </button>
              <button
                type="button"
                className="pm-liste aktif-oda"
                data-aktif-oda={entry.channelId}
                title={t('odayaKatil', { oda: entry.channelName })}
                onClick={() => joinRoom(entry, activeVoiceRoomId)}
              >
                <span className="aktif-ad">{entry.displayName}</span>
                <span className="aktif-yer">
                  <bdi>{entry.serverName}</bdi>
                  {' › '}
                  <IconSpeaker size={12} />
                  <bdi>{entry.channelName}</bdi>
                  {' · '}
                  {t('odaKisi', { n: entry.roomSize })}
                </span>
              </button>
            </div>
          ))}
        </section>
      )}
      {online.length > 0 && (
        <section className="aktif-bolum">
          <h3 className="aktif-baslik">{t('suAnCevrimici', { n: online.length })}</h3>
          {online.map((friend) => (
            <button
              key={friend.userId}
              type="button"
              className="pm-liste aktif-cevrimici"
              data-aktif-cevrimici={friend.userId}
              data-profil-capa=""
              onClick={(e) => openProfileCard(friend.userId, e.currentTarget)}
            >
              <Avatar size={28} initial={friend.initial} src={friend.avatar} />
              <span className="aktif-ad">{friend.displayName}</span>
            </button>
          ))}
        </section>
      )}
    </div>
  );
}
