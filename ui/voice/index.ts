// The page's voice engine: the WebRTC mesh, the microphone pipeline with
// noise suppression and the speaking indicator, wired to the state channel.
//
// Surface for the rest of the interface:
// - startVoiceEngine(): registers the engine on the state channel and the
//   window diagnostics; returns the function that unregisters it (root component).
// - reacquireMicrophone(), applyNoiseSetting(), applyOutputSettings(),
//   MICROPHONE_CONSTRAINTS, voiceSettingsLink: for the voice settings page.
// - subscribeMicrophoneUnavailable(listener): the microphone strip's flag.
// - setMicrophoneEnabled(enabled): enable or disable the microphone tracks.
// - setVideoSide(side), meshAccess: the seam for camera and screen sharing.
// - voiceEngine: the page's engine (synchronise, handleSignal, closePeer, leave).
// - videoSharing: camera and screen sharing (the stage's StageVideo); VoiceStage.
import { coreApi } from '../core/coreApi';
import { setStateConsumer } from '../state/consumers';
import { setMicrophoneUnavailable } from '../state/microphone';
import { browserAudioEnv, consoleLog, outputSettings } from './browser';
import { MICROPHONE_CONSTRAINTS } from './env';
import { VoiceEngine } from './mesh';
import { LocalAudio } from './microphone';
import { SpeakingIndicator } from './speaking';
import { noVideo, type MeshAccess, type VideoSide } from './video';
import { VideoSharing, type StageVideo, type VideoSnapshot } from './sharing';
import { yayinKalitesi } from '../prefs';

export { MICROPHONE_CONSTRAINTS };
export type { MeshAccess, VideoSide, StageVideo, VideoSnapshot };

let video: VideoSide = noVideo;

const speaking = new SpeakingIndicator({
  meter: (stream) => localAudio.levelMeter(stream),
  peerLevels: () => voiceEngine.peerLevels(),
  ownId: () => voiceEngine.ownId(),
  now: () => performance.now(),
  root: () => document,
  log: consoleLog,
});

const localAudio: LocalAudio = new LocalAudio(browserAudioEnv(), {
  connections: (): Iterable<RTCPeerConnection> => voiceEngine.connections(),
  streamReplaced: (stream) => speaking.replaceAnalyser(stream),
});

export const voiceEngine: VoiceEngine = new VoiceEngine({
  createPeerConnection: (config) => new RTCPeerConnection(config),
  sendSignal: (peer, kind, data) => coreApi.voiceSignalSend(peer, kind, data),
  createAudioElement: () => new Audio(),
  createStream: (tracks) => new MediaStream(tracks),
  output: outputSettings,
  audio: localAudio,
  speaking,
  video: () => video,
  log: consoleLog,
});

export const meshAccess: MeshAccess = voiceEngine;

export const videoSharing: VideoSharing = new VideoSharing({
  mesh: voiceEngine,
  getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  getDisplayMedia: (options) => navigator.mediaDevices.getDisplayMedia(options),
  setMedia: (selfVideo, selfStream) => coreApi.voiceSetMedia(selfVideo, selfStream),
  preset: yayinKalitesi,
  log: consoleLog,
});

/** Camera and screen sharing registers here; the returned function puts the default back. */
export function setVideoSide(side: VideoSide): () => void {
  video = side;
  return () => {
    if (video === side) video = noVideo;
  };
}

/** Re-opens the microphone on the stored input; rejects when it cannot be opened. */
export const reacquireMicrophone = (): Promise<void> => localAudio.reacquire();
/** Switches the running noise suppressor to the stored setting. */
export const applyNoiseSetting = (): void => localAudio.applyNoiseSetting();
/** Applies the stored output device and level to the remote voices. */
export const applyOutputSettings = (): void => voiceEngine.applyOutputSettings();
export const voiceSettingsLink = { reacquireMicrophone, applyNoiseSetting, applyOutputSettings };

export const subscribeMicrophoneUnavailable = (listener: (unavailable: boolean) => void): (() => void) =>
  localAudio.subscribeUnavailable(listener);
export const setMicrophoneEnabled = (enabled: boolean): void => localAudio.setEnabled(enabled);

function installDiagnostics(): () => void {
  const track = (stream: MediaStream | null | undefined) => stream?.getAudioTracks()[0] ?? null;
  const diagnostics: Record<string, () => unknown> = {
    sesIstatistigi: () => voiceEngine.statistics(),
    sesYerelCihaz: () => {
      const raw = localAudio.noisePipeline()?.ham ?? localAudio.localStream();
      return track(raw)?.getSettings().deviceId ?? null;
    },
    sesGurultuEngelleme: () => {
      const local = localAudio.localStream();
      if (!local) return null;
      const pipeline = localAudio.noisePipeline();
      const raw = track(pipeline?.ham ?? local);
      return {
        grafik: pipeline !== null,
        acik: pipeline?.acik ?? false,
        iz: track(local)?.id ?? null,
        tarayiciEngellemesi: raw?.getSettings().noiseSuppression ?? null,
      };
    },
    sesYerelIz: () => track(localAudio.localStream()),
    sesHamIz: () => track(localAudio.noisePipeline()?.ham),
    goruntuIstatistigi: () => videoSharing.statistics(),
  };
  const target = window as unknown as Record<string, unknown>;
  Object.assign(target, diagnostics);
  return () => Object.keys(diagnostics).forEach((name) => delete target[name]);
}

export function startVoiceEngine(): () => void {
  const stops = [
    setStateConsumer('signal', (signal) => void voiceEngine.handleSignal(signal)),
    setStateConsumer('voice', (participants, inRoom) => void voiceEngine.synchronise(participants, inRoom)),
    setStateConsumer('microphone', setMicrophoneEnabled),
    localAudio.subscribeUnavailable(setMicrophoneUnavailable),
    setVideoSide(videoSharing),
    installDiagnostics(),
  ];
  return () => stops.forEach((stop) => stop());
}
