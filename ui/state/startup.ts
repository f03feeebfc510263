// The root component's first effect: the tray texts on their own, and the
// state channel, automatic login and notification preferences in sequence,
// each step only after the previous one succeeded. Failures go to the console.
import type { CorePacket } from '../codec';
import { serverBaseUrl } from '../config';
import type { CoreApi } from '../core/coreApi';
import { bildirim, bildirimIcerik } from '../prefs';
import { t } from '../texts';
import { coalescingReceiver } from './coalesce';
import { dispatchEnvelope } from './dispatch';
import { snapshotStore } from './store';

export type StartupApi = Pick<CoreApi, 'tepsiMetinleri' | 'subscribe' | 'acilisGirisi' | 'bildirimTercihi'>;

export function startCoreSession(
  api: StartupApi,
  onEnvelope?: (envelope: CorePacket) => void,
  baseUrl: string = serverBaseUrl(),
): Promise<void> {
  const tray = api.tepsiMetinleri(t('tepsiAc'), t('tepsiCik')).catch((error: unknown) => {
    console.warn('Tepsi menüsü metinleri yazılamadı:', error);
  });
  // Snapshots go to the page's store, which says which snapshot buffers it still reads; another
  // receiver's are never written again.
  const session = (
    onEnvelope
      ? api.subscribe(onEnvelope)
      : api.subscribe(
          coalescingReceiver((envelope) => dispatchEnvelope(envelope)),
          (buffer) => snapshotStore.holds(buffer),
        )
  )
    .then(() => api.acilisGirisi(baseUrl))
    .then(() => api.bildirimTercihi(bildirim(), bildirimIcerik(), t('bildirimYeniMesaj')))
    .catch((error: unknown) => {
      console.error('Core kanalına abone olunamadı:', error);
    });
  return Promise.all([tray, session]).then(() => undefined);
}

let started: Promise<void> | null = null;

/** Runs the start-up once per page load, however often the root mounts. */
export function startCoreSessionOnce(api: StartupApi): Promise<void> {
  started ??= startCoreSession(api);
  return started;
}
