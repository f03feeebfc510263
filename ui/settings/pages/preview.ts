// The voice page's microphone level: a preview capture of the chosen input
// (the default one when that cannot be opened) through an analyser, its level
// drawn on every animation frame.
import { useEffect, type RefObject } from 'react';
import { MICROPHONE_CONSTRAINTS } from './voice-link';

export const PREVIEW_FFT_SIZE = 512;
/** The level at which the bar is full. */
export const FULL_LEVEL = 0.3;
/**
 * How often at most the meter tells assistive technology its value: the bar
 * moves on every frame, but a screen reader re-reading it that often would
 * say nothing else.
 */
export const TOLD_EVERY_MS = 250;

export function rms(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

export function barFill(samples: Float32Array): number {
  return Math.min(1, rms(samples) / FULL_LEVEL);
}

async function openInput(deviceId: string): Promise<MediaStream> {
  const media = navigator.mediaDevices;
  if (!media) throw new Error('mediaDevices yok');
  if (deviceId) {
    try {
      return await media.getUserMedia({ audio: { ...MICROPHONE_CONSTRAINTS, deviceId: { exact: deviceId } } });
    } catch {
      // The saved device is gone or busy: the default input still shows a level.
    }
  }
  return media.getUserMedia({ audio: { ...MICROPHONE_CONSTRAINTS } });
}

/**
 * Runs the preview while mounted, restarting it when the input changes.
 * `fill` gets the bar's width, and its meter (the nearest element with the
 * meter role) the value in per cent; `onRunning` is told when the capture
 * starts and stops.
 */
export function useMicrophonePreview(
  deviceId: string,
  fill: RefObject<HTMLElement>,
  onRunning: (running: boolean) => void,
): void {
  useEffect(() => {
    let stopped = false;
    let stream: MediaStream | null = null;
    let context: AudioContext | null = null;
    let frame = 0;
    let running = false;
    let toldAt = -Infinity;
    const tell = (value: number) => {
      const meter = fill.current?.closest('[role="meter"]');
      const now = String(Math.round(value * 100));
      if (meter && meter.getAttribute('aria-valuenow') !== now) meter.setAttribute('aria-valuenow', now);
    };
    const draw = (value: number, at?: number) => {
      if (fill.current) fill.current.style.width = `${(value * 100).toFixed(1)}%`;
      if (at === undefined || at - toldAt >= TOLD_EVERY_MS) {
        tell(value);
        if (at !== undefined) toldAt = at;
      }
    };

    const release = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      stream?.getTracks().forEach((track) => track.stop());
      stream = null;
      context?.close().catch(() => {});
      context = null;
    };

    (async () => {
      const opened = await openInput(deviceId);
      if (stopped) {
        opened.getTracks().forEach((track) => track.stop());
        return;
      }
      stream = opened;
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = PREVIEW_FFT_SIZE;
      context.createMediaStreamSource(opened).connect(analyser);
      const samples = new Float32Array(PREVIEW_FFT_SIZE);
      const tick = (at: number) => {
        analyser.getFloatTimeDomainData(samples);
        draw(barFill(samples), at);
        frame = requestAnimationFrame(tick);
      };
      running = true;
      onRunning(true);
      frame = requestAnimationFrame(tick);
    })().catch((error: unknown) => {
      console.warn('[ayarlar] onizleme acilamadi:', error);
      release();
      draw(0);
    });

    return () => {
      stopped = true;
      release();
      draw(0);
      if (running) onRunning(false);
    };
  }, [deviceId, fill, onRunning]);
}
