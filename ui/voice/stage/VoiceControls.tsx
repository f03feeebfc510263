// The row of voice controls under the stage.
import type { ReactNode } from 'react';
import type { VoiceParticipant } from '../../codec';
import {
  IconCamera,
  IconCameraOff,
  IconHeadphones,
  IconHeadphonesOff,
  IconMic,
  IconMicOff,
  IconPhoneOff,
  IconScreen,
} from '../../controls/icons';
import { showError } from '../../dialogs/DialogHost';
import { leaveVoice, setVoiceMute } from '../../shell/main/commands';
import { t } from '../../texts';
import type { StageVideo, VideoSnapshot } from '../sharing';

interface Props {
  me: VoiceParticipant;
  participants: readonly VoiceParticipant[];
  video: VideoSnapshot;
  api: StageVideo;
  openScreenDialog: () => void;
}

const flag = (on: boolean) => (on ? '' : undefined);

function Round(props: {
  title: string;
  label?: string;
  pressed?: boolean;
  marks?: Record<string, string | undefined>;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="ses-dugme"
      title={props.title}
      aria-label={props.label ?? props.title}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
      {...props.marks}
    >
      {props.children}
    </button>
  );
}

export function VoiceControls({ me, participants, video, api, openScreenDialog }: Props) {
  const silenced = me.selfMute || me.selfDeaf;
  const cameraOn = video.kamera !== null;
  const sharing = video.ekran !== null;
  const othersStream = participants.some((p) => !p.isMe && p.selfStream);
  const screenTitle = sharing ? t('ekranPaylasimiDurdur') : othersStream ? t('yayinMesgul') : t('ekranPaylas');
  return (
    <div className="ses-kontrol">
      <Round
        title={silenced ? t('sesiAc') : t('sustur')}
        pressed={silenced}
        marks={{ 'data-kapali': flag(silenced), 'data-eylem': 'sustur' }}
        // Un-muting while deafened also un-deafens.
        onClick={() => (me.selfDeaf ? setVoiceMute(false, false) : setVoiceMute(!me.selfMute, false))}
      >
        {silenced ? <IconMicOff /> : <IconMic />}
      </Round>
      <Round
        title={me.selfDeaf ? t('sagirligiKaldir') : t('sagirlastir')}
        pressed={me.selfDeaf}
        marks={{ 'data-kapali': flag(me.selfDeaf), 'data-eylem': 'sagirlastir' }}
        onClick={() => setVoiceMute(me.selfMute, !me.selfDeaf)}
      >
        {me.selfDeaf ? <IconHeadphonesOff /> : <IconHeadphones />}
      </Round>
      <Round
        title={cameraOn ? t('kameraKapat') : t('kameraAc')}
        pressed={cameraOn}
        marks={{ 'data-kamera-dugme': '', 'data-acik': flag(cameraOn) }}
        onClick={() => void (cameraOn ? api.stopCamera() : api.startCamera()).catch(showError)}
      >
        {cameraOn ? <IconCamera /> : <IconCameraOff />}
      </Round>
      <Round
        title={screenTitle}
        label={sharing ? t('ekranPaylasimiDurdur') : t('ekranPaylas')}
        pressed={sharing}
        marks={{ 'data-ekran-dugme': '', 'data-acik': flag(sharing) }}
        disabled={!sharing && othersStream}
        onClick={() => (sharing ? void api.stopScreen().catch(showError) : openScreenDialog())}
      >
        <IconScreen />
      </Round>
      <Round title={t('sestenAyril')} marks={{ 'data-tehlike': '', 'data-eylem': 'ayril' }} onClick={leaveVoice}>
        <IconPhoneOff />
      </Round>
    </div>
  );
}
