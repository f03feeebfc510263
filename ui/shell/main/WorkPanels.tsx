// The panels right of the channel list. Their frames and heads live here;
// their bodies belong to the message view, friends page, member list,
// active-now panel and voice stage (see slots.tsx).
import type { StateMirror } from '../../codec';
import { IconSpeaker, IconUserPlus } from '../../controls/icons';
import { Logo } from '../../controls/Logo';
import { openDialog } from '../../dialogs/DialogHost';
import { t } from '../../texts';
import { Panel, PanelBasligi } from '../../layout';
import {
  ActiveNowSlot,
  ChatColumnSlot,
  FriendsPageSlot,
  MemberListSlot,
  VoiceStageSlot,
} from './slots';

export function VoicePanel({ snapshot }: { snapshot: StateMirror }) {
  const inRoom = snapshot.activeVoiceRoomId !== '';
  return (
    <Panel panel="ses" as="aside" className="ses">
      <PanelBasligi panel="ses">
        {inRoom ? (
          <>
            <IconSpeaker />
            {t('seste', { n: snapshot.voiceParticipants.length })}
          </>
        ) : (
          t('sesOdasi')
        )}
      </PanelBasligi>
      {inRoom ? (
        <VoiceStageSlot snapshot={snapshot} />
      ) : (
        <div className="panel-govde">
          <p className="bos-liste">{t('sesteDegilsin')}</p>
        </div>
      )}
    </Panel>
  );
}

export function MessagesPanel({ snapshot }: { snapshot: StateMirror }) {
  const friends = snapshot.friendsOpen;
  return (
    <Panel panel="mesajlar" className="mesajlar">
      <PanelBasligi panel="mesajlar">{friends ? t('arkadaslar') : t('sohbet')}</PanelBasligi>
      {friends && <FriendsPageSlot snapshot={snapshot} />}
      {/* Kept mounted under the friends page so unsent text survives. */}
      <ChatColumnSlot snapshot={snapshot} hidden={friends} />
    </Panel>
  );
}

export function EmptyPanel() {
  return (
    <Panel panel="bos" className="bos">
      <Logo size={40} state="awake" />
      <p>{t('kanalSec')}</p>
    </Panel>
  );
}

export function MembersPanel({ snapshot }: { snapshot: StateMirror }) {
  const home = snapshot.homeActive;
  return (
    <Panel panel="uyeler" as="aside" className="uyeler">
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
    </Panel>
  );
}
