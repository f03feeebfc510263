// What the voice engine needs of the webview, behind small interfaces so the
// logic runs against recording fakes in tests; browser.ts gives the real ones.

export interface VoiceLog {
  info(...parts: unknown[]): void;
  warn(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
}

/** Echo cancellation and gain control from the webview; noise is RNNoise's job. */
export const MICROPHONE_CONSTRAINTS = {
  noiseSuppression: false,
  echoCancellation: true,
  autoGainControl: true,
} as const;

export const NOISE_SAMPLE_RATE = 48000;

/** A context's options, with the output sink that newer webviews accept ("none": no device). */
export type VoiceContextOptions = AudioContextOptions & { sinkId?: string | { type: 'none' } };

export interface AudioEnv {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createAudioContext(options?: VoiceContextOptions): AudioContext;
  /** The RNNoise WebAssembly build's bytes (loaded once per page). */
  loadNoiseBuild(): Promise<ArrayBuffer>;
  /** URL of the audio-worklet module that registers the noise processor. */
  readonly workletUrl: string;
  createNoiseNode(context: AudioContext, wasmBinary: ArrayBuffer): AudioWorkletNode;
  /** The ICE reply of the core as JSON text. */
  fetchIceServers(): Promise<string>;
  /** Listens to the window's focus; returns the unsubscribe function. */
  onFocus(listener: () => void): () => void;
  /** Saved input device id ('' = system default). */
  inputDevice(): string;
  /** Saved noise-suppression switch. */
  noiseSuppression(): boolean;
  log: VoiceLog;
}
