import { useEffect, useRef } from 'react';
import { cikisCihazi, cikisDuzeyi } from '../../prefs';

interface Props {
  stream: MediaStream;
  /** Own camera: shown as in a mirror. */
  mirrored?: boolean;
  /** Camera videos are always muted; the watched screen only while deafened. */
  muted: boolean;
}

type SinkVideo = HTMLVideoElement & { setSinkId?: (id: string) => Promise<void> };

/**
 * A video on the stage; its source is only set when the stream changes, so it does not restart,
 * and is cleared when the video leaves the stage.
 */
export function StageVideo({ stream, mirrored = false, muted }: Props) {
  const ref = useRef<SinkVideo>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.muted = muted;
    if (muted) return;
    el.volume = Math.min(1, Math.max(0, cikisDuzeyi() / 100));
    if (typeof el.setSinkId === 'function') el.setSinkId(cikisCihazi()).catch(() => {});
  }, [muted]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.srcObject = stream;
    // jsdom and old engines may return nothing from play().
    const playing = el.play() as Promise<void> | undefined;
    playing?.catch((error: unknown) => {
      // A play cut short by the element letting go of this stream is no fault.
      if (el.srcObject === stream) console.warn('[goruntu] video oynatilamadi', error);
    });
    // An element taken off the page keeps its player and frames until it is collected: let go now.
    return () => {
      el.srcObject = null;
    };
  }, [stream]);

  return <video ref={ref} className="ses-video" autoPlay playsInline muted={muted} data-ayna={mirrored ? '' : undefined} />;
}

/** Leaves full screen when something is shown in it, else asks it for the element; a refusal is ignored. */
export function toggleFullScreen(element: HTMLElement | null): void {
  if (document.fullscreenElement) {
    (document.exitFullscreen?.() as Promise<void> | undefined)?.catch(() => {});
    return;
  }
  (element?.requestFullscreen?.() as Promise<void> | undefined)?.catch(() => {});
}
