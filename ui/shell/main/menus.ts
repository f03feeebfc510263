// Item lists of the server and channel context menus.
import type { ChannelItem, ServerItem } from '../../codec';
import { coreApi } from '../../core/coreApi';
import type { ContextMenuItem } from '../../dialogs/ContextMenu';
import { openDialog, showError } from '../../dialogs/DialogHost';
import { t } from '../../texts';

function run(command: () => Promise<void>): () => void {
  return () => {
    command().catch(showError);
  };
}

function readItem(id: string): ContextMenuItem {
  return { code: 'okundu', label: t('baglamOkundu'), action: run(() => coreApi.okunduIsaretle(id)) };
}

function muteItem(id: string, muted: boolean): ContextMenuItem {
  return muted
    ? { code: 'sesi-ac', label: t('baglamSesiAc'), action: run(() => coreApi.sessizAyarla(id, false)) }
    : { code: 'sessize-al', label: t('baglamSessizeAl'), action: run(() => coreApi.sessizAyarla(id, true)) };
}

export function serverMenu(server: ServerItem): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (server.unread) items.push(readItem(server.id));
  items.push(muteItem(server.id, server.muted));
  return items;
}

export interface ChannelMenuContext {
  /** The active server is muted (none in the home view). */
  readonly serverMuted: boolean;
  readonly manager: boolean;
}

export function channelMenu(channel: ChannelItem, { serverMuted, manager }: ChannelMenuContext): ContextMenuItem[] {
  const direct = channel.kind === 'dm';
  const items: ContextMenuItem[] = [];
  if (channel.unread) items.push(readItem(channel.id));
  if (!direct && serverMuted) {
    items.push({ code: 'sunucu-sessiz', label: t('baglamSunucuSessizde'), disabled: true, action: () => {} });
  } else {
    items.push(muteItem(channel.id, channel.muted));
  }
  if (!direct && manager) {
    items.push({
      code: 'duzenle',
      label: t('baglamDuzenle'),
      action: () => openDialog({ kanalDuzenle: { id: channel.id, ad: channel.name } }),
    });
  }
  return items;
}
