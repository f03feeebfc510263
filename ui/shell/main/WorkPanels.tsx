// The panels right of the channel list. Their frames and heads live here;
// their bodies belong to the message view, friends page, member list,
// active-now panel and voice stage (see slots.tsx).
import type { ReactNode } from 'react';
import type { StateMirror } from '../../codec';
import { IconGrip, IconMinimize, IconSpeaker, IconUserPlus } from '../../controls/icons';
import { Logo } from '../../controls/Logo';
import { openDialog } from '../../dialogs/DialogHost';
import { t } from '../../texts';
import { workArea, type MovablePanel } from './layout';
import {
  ActiveNowSlot,
  ChatColumnSlot,
  FriendsPageSlot,
  MemberListSlot,
  VoiceStageSlot,
} from './slots';

function MovableHead({ panel, children }: { panel: MovablePanel; children: ReactNode }) {
  return (
    <header className="panel-basi">
      <button type="button" className="pm-ikon panel-tutamac" title={t('paneliTasi')} aria-label={t('paneliTasi')}>
        <IconGrip />
      </button>
      <h2 className="panel-baslik">{children}</h2>
      <button
        type="button"
        className="pm-ikon panel-arkaya"
        title={t('arkayaAt')}
        aria-label={t('arkayaAt')}
        onClick={() => workArea.sendBack(panel)}
      >
        <IconMinimize />
      </button>
    </header>
  );
}

export function VoicePanel({ snapshot }: { snapshot: StateMirror }) {
  const inRoom = snapshot.activeVoiceRoomId !== '';
  return (
    <aside className="panel ses" data-panel="ses">
      <MovableHead panel="ses">
        {inRoom ? (
          <>
            <IconSpeaker />
            {t('seste', { n: snapshot.voiceParticipants.length })}
          </>
        ) : (
          t('sesOdasi')
        )}
      </MovableHead>
      {inRoom ? (
        <VoiceStageSlot snapshot={snapshot} />
      ) : (
        <div className="panel-govde">
          <p className="bos-liste">{t('sesteDegilsin')}</p>
        </div>
      )}
    </aside>
  );
}

export function MessagesPanel({ snapshot }: { snapshot: StateMirror }) {
  const friends = snapshot.friendsOpen;
  return (
    <section className="panel mesajlar" data-panel="mesajlar">
      <MovableHead panel="mesajlar">{friends ? t('arkadaslar') : t('sohbet')}</MovableHead>
      {friends && <FriendsPageSlot snapshot={snapshot} />}
      {/* Kept mounted under the friends page so unsent text survives. */}
      <ChatColumnSlot snapshot={snapshot} hidden={friends} />
    </section>
  );
}

export function EmptyPanel() {
  return (
    <section className="panel bos" data-panel="bos" hidden>
      <Logo size={40} state="awake" />
      <p>{t('kanalSec')}</p>
    </section>
  );
}

export function MembersPanel({ snapshot }: { snapshot: StateMirror }) {
  const home = snapshot.homeActive;
  return (
    <aside className="panel uyeler" data-panel="uyeler">
      <header className="panel-basi">
        <h2 className="panel-baslik">{home ? t('suAnAktif') : t('uyeler', { n: snapshot.members.length })}</h2>
        <button
          type="button"
          className="pm-ikon"
          data-eylem="arkadas-ekle"
          title={t('arkadasEkle')}
          aria-label={t('arkadasEkle')}
          onClick={() => openDialog('arkadas')}
        >
          <IconUserPlus />
        </button>
      </header>
      {home ? <ActiveNowSlot snapshot={snapshot} /> : <MemberListSlot snapshot={snapshot} />}
    </aside>
  );
}
