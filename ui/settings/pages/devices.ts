// The audio devices the voice page offers, read when the page opens and again
// on every device change the system reports.
import { useEffect, useState } from 'react';
import { t, type TextKey } from '../../texts';

export interface AudioDevices {
  readonly inputs: readonly MediaDeviceInfo[];
  readonly outputs: readonly MediaDeviceInfo[];
}

// The system's aliases for its default devices; the page's own default entry stands for them.
const ALIASES = new Set(['default', 'communications']);

function ofKind(all: readonly MediaDeviceInfo[], kind: MediaDeviceKind): MediaDeviceInfo[] {
  // Entries without an id (devices hidden before the microphone was allowed) cannot be chosen.
  return all.filter((d) => d.kind === kind && d.deviceId !== '' && !ALIASES.has(d.deviceId));
}

export async function readAudioDevices(): Promise<AudioDevices> {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (!media || typeof media.enumerateDevices !== 'function') return { inputs: [], outputs: [] };
  const all = await media.enumerateDevices();
  return { inputs: ofKind(all, 'audioinput'), outputs: ofKind(all, 'audiooutput') };
}

/** Select entries: the default one, then each device by its label or "<name> <position>". */
export function deviceOptions(devices: readonly MediaDeviceInfo[], unnamed: TextKey) {
  return [
    { value: '', label: t('varsayilanCihaz') },
    ...devices.map((d, i) => ({ value: d.deviceId, label: d.label || `${t(unnamed)} ${i + 1}` })),
  ];
}

/** The device lists, or null until the first read finished. */
export function useAudioDevices(): AudioDevices | null {
  const [devices, setDevices] = useState<AudioDevices | null>(null);
  useEffect(() => {
    let live = true;
    const read = () => {
      readAudioDevices()
        .then((next) => {
          if (live) setDevices(next);
        })
        .catch((error: unknown) => {
          console.warn('[ayarlar] cihazlar okunamadi:', error);
          if (live) setDevices({ inputs: [], outputs: [] });
        });
    };
    read();
    const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
    media?.addEventListener?.('devicechange', read);
    return () => {
      live = false;
      media?.removeEventListener?.('devicechange', read);
    };
  }, []);
  return devices;
}
