// The voice page's microphone level: a preview capture of the chosen input
// (the default one when that cannot be opened) through an analyser, its level
// drawn on every animation frame.
import { useEffect, type RefObject } from 'react';
import { MICROPHONE_CONSTRAINTS } from './voice-link';

export const PREVIEW_FFT_SIZE = 512;
/** The level at which the bar is full. */
export const FULL_LEVEL = 0.3;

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
 * `fill` gets the bar's width; `onRunning` is told when the capture starts and stops.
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
    const draw = (value: number) => {
      if (fill.current) fill.current.style.width = `${(value * 100).toFixed(1)}%`;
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
      const tick = () => {
        analyser.getFloatTimeDomainData(samples);
        draw(barFill(samples));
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
