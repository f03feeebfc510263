// The webview's real objects behind the engine's interfaces. Globals are read
// only when used, so importing this module is safe where they are missing.
import { serverBaseUrl } from '../config';
import { coreApi } from '../core/coreApi';
import { cikisCihazi, cikisDuzeyi, girisCihazi, gurultuEngelleme } from '../prefs';
import type { AudioEnv, VoiceLog } from './env';
import type { OutputSettings } from './mesh';
import { fetchNoiseBuild, NOISE_PROCESSOR, NOISE_WORKLET_URL, onceLoader } from './rnnoise';

export const consoleLog: VoiceLog = {
  info: (...parts) => console.info(...parts),
  warn: (...parts) => console.warn(...parts),
  error: (...parts) => console.error(...parts),
};

const loadNoiseBuild = onceLoader(() => fetchNoiseBuild());

export function browserAudioEnv(): AudioEnv {
  return {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    createAudioContext: (options) => new AudioContext(options),
    loadNoiseBuild,
    workletUrl: NOISE_WORKLET_URL,
    createNoiseNode: (context, wasmBinary) =>
      new AudioWorkletNode(context, NOISE_PROCESSOR, { processorOptions: { maxChannels: 1, wasmBinary } }),
    fetchIceServers: () => coreApi.voiceIceServers(serverBaseUrl()),
    onFocus: (listener) => {
      window.addEventListener('focus', listener);
      return () => window.removeEventListener('focus', listener);
    },
    inputDevice: girisCihazi,
    noiseSuppression: gurultuEngelleme,
    log: consoleLog,
  };
}

export function outputSettings(): OutputSettings {
  return { level: cikisDuzeyi(), device: cikisCihazi() };
}
