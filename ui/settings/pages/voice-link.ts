// What the voice page asks of a running voice session: the live
// re-application of its choices. The session itself reads the stored choices
// whenever it opens the microphone or plays a remote voice.

/** Echo cancellation and gain control from the webview; noise is the suppressor's job. */
export const MICROPHONE_CONSTRAINTS = {
  noiseSuppression: false,
  echoCancellation: true,
  autoGainControl: true,
} as const;

export interface VoiceSettingsLink {
  /** Re-opens the microphone on the stored input; rejects when it cannot be opened. */
  reacquireMicrophone(): Promise<void>;
  /** Switches the running noise suppressor to the stored setting. */
  applyNoiseSetting(): void;
  /** Applies the stored output device and volume to the remote voices. */
  applyOutputSettings(): void;
}

/** Until a voice session is running there is nothing to re-apply. */
export const noVoiceSession: VoiceSettingsLink = {
  reacquireMicrophone: () => Promise.resolve(),
  applyNoiseSetting: () => {},
  applyOutputSettings: () => {},
};
