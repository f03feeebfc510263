// The strip at the bottom of the channel panel while the user is in a voice
// room: drawn only while the voice panel is out of sight.
import { IconMic, IconMicOff, IconPhoneOff, IconSpeaker } from '../../controls/icons';
import { useSnapshotFields } from '../../state/store';
import { t } from '../../texts';
import { leaveVoice, setVoiceMute } from './commands';
import { workArea } from './layout';
import { useWorkAreaFlags } from './WorkArea';

export const VOICE_FIELDS = ['activeVoiceRoomId', 'voiceParticipants'] as const;

export function VoiceBar() {
  const snapshot = useSnapshotFields(VOICE_FIELDS);
  const { voiceHidden, settingsOpen } = useWorkAreaFlags();
  if (snapshot.activeVoiceRoomId === '') return null;
  const me = snapshot.voiceParticipants.find((p) => p.isMe);
  const silenced = me ? me.selfMute || me.selfDeaf : false;
  return (
    <div className="ses-cubugu" hidden={!(voiceHidden || settingsOpen)}>
      <button
        type="button"
        className="pm-hayalet ses-cubugu-oda"
        title={t('sesOneGetir')}
        onClick={() => workArea.bringForward('ses')}
      >
        <IconSpeaker />
        <span>{t('seste', { n: snapshot.voiceParticipants.length })}</span>
      </button>
      {me && (
        <button
          type="button"
          className="pm-ikon"
          data-eylem="sustur"
          title={silenced ? t('sesiAc') : t('sustur')}
          aria-label={silenced ? t('sesiAc') : t('sustur')}
          aria-pressed={silenced}
          data-kapali={silenced ? '' : undefined}
          onClick={() => (me.selfDeaf ? setVoiceMute(false, false) : setVoiceMute(!me.selfMute, false))}
        >
          {silenced ? <IconMicOff /> : <IconMic />}
        </button>
      )}
      <button
        type="button"
        className="pm-ikon ses-cubugu-ayril"
        data-eylem="ayril"
        title={t('sestenAyril')}
        aria-label={t('sestenAyril')}
        onClick={leaveVoice}
      >
        <IconPhoneOff />
      </button>
    </div>
  );
}
