// Capture settings and the "video" signal payloads of camera and screen sharing.
import type { YayinKalitesi } from '../prefs';

export type VideoKind = 'kamera' | 'ekran';
export const VIDEO_KINDS: readonly VideoKind[] = ['kamera', 'ekran'];

export interface ScreenPreset {
  readonly genislik: number;
  readonly yukseklik: number;
  readonly kare: number;
  readonly bitHizi: number;
}

export const SCREEN_PRESETS: Readonly<Record<YayinKalitesi, ScreenPreset>> = {
  '720p60': { genislik: 1280, yukseklik: 720, kare: 60, bitHizi: 2500000 },
  '1080p30': { genislik: 1920, yukseklik: 1080, kare: 30, bitHizi: 3000000 },
};

export const CAMERA_CAPTURE: MediaStreamConstraints = {
  video: { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 30 } },
  audio: false,
};

const CAMERA_MAX_BITRATE = 600000;
const CAMERA_MAX_FRAMERATE = 30;

/**
 * The display request. Members the webview does not know yet (system audio,
 * own-surface exclusion) are ignored by it, so older versions still capture.
 */
export function screenCaptureRequest(preset: ScreenPreset): DisplayMediaStreamOptions {
  return {
    video: { width: { ideal: preset.genislik }, height: { ideal: preset.yukseklik }, frameRate: { ideal: preset.kare } },
    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, restrictOwnAudio: true },
    systemAudio: 'include',
    selfBrowserSurface: 'exclude',
  } as DisplayMediaStreamOptions;
}

/** Video yields to voice: lowest sending priority, capped rate and frame rate. */
export function videoEncodings(kind: VideoKind, preset: ScreenPreset): RTCRtpEncodingParameters[] {
  const caps =
    kind === 'kamera'
      ? { maxBitrate: CAMERA_MAX_BITRATE, maxFramerate: CAMERA_MAX_FRAMERATE }
      : { maxBitrate: preset.bitHizi, maxFramerate: preset.kare };
  return [{ priority: 'very-low', networkPriority: 'very-low', ...caps } as RTCRtpEncodingParameters];
}

export function screenContentHint(preset: ScreenPreset): 'motion' | 'detail' {
  return preset.kare >= 60 ? 'motion' : 'detail';
}

export type VideoSignal =
  | { readonly op: 'izle' | 'birak'; readonly tur: VideoKind }
  | { readonly op: 'tanim'; readonly tur: VideoKind; readonly akis: string };

/** A "video" payload, or null for anything malformed or unknown. */
export function parseVideoSignal(data: unknown): VideoSignal | null {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  const { op, tur, akis } = data as { op?: unknown; tur?: unknown; akis?: unknown };
  if (tur !== 'kamera' && tur !== 'ekran') return null;
  if (op === 'izle' || op === 'birak') return { op, tur };
  if (op === 'tanim' && typeof akis === 'string') return { op, tur, akis };
  return null;
}
