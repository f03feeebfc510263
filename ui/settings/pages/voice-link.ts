// What the voice page asks of a running voice session: the live
// re-application of its choices (each does nothing outside a session, which
// reads the stored choices when it starts).
import { MICROPHONE_CONSTRAINTS, voiceSettingsLink } from '../../voice';

export { MICROPHONE_CONSTRAINTS };

export interface VoiceSettingsLink {
  /** Re-opens the microphone on the stored input; rejects when it cannot be opened. */
  reacquireMicrophone(): Promise<void>;
  /** Switches the running noise suppressor to the stored setting. */
  applyNoiseSetting(): void;
  /** Applies the stored output device and volume to the remote voices. */
  applyOutputSettings(): void;
}

export const pageVoiceSession: VoiceSettingsLink = voiceSettingsLink;
