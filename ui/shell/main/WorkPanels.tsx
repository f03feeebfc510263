// The panels right of the channel list. Their frames and heads live here;
// their bodies belong to the message view, friends page, member list,
// active-now panel and voice stage (see slots.tsx).
import type { StateMirror } from '../../codec';
import { useSnapshotFields, useSnapshotSelector } from '../../state/store';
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
import { VOICE_FIELDS } from './VoiceBar';

export function VoicePanel() {
  const snapshot = useSnapshotFields(VOICE_FIELDS);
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

const friendsOpen = (snapshot: StateMirror | null) => snapshot?.friendsOpen ?? false;
const homeActive = (snapshot: StateMirror | null) => snapshot?.homeActive ?? false;
const memberCount = (snapshot: StateMirror | null) => snapshot?.members.length ?? 0;

export function MessagesPanel() {
  const friends = useSnapshotSelector(friendsOpen);
  return (
    <Panel panel="mesajlar" className="mesajlar">
      <PanelBasligi panel="mesajlar">{friends ? t('arkadaslar') : t('sohbet')}</PanelBasligi>
      {friends && <FriendsPageSlot />}
      {/* Kept mounted under the friends page so unsent text survives. */}
      <ChatColumnSlot hidden={friends} />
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

export function MembersPanel() {
  const home = useSnapshotSelector(homeActive);
  const members = useSnapshotSelector(memberCount);
  return (
    <Panel panel="uyeler" as="aside" className="uyeler">
      <header className="panel-basi">
        <h2 className="panel-baslik">{home ? t('suAnAktif') : t('uyeler', { n: members })}</h2>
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
      {home ? <ActiveNowSlot /> : <MemberListSlot />}
    </Panel>
  );
}
