// The screen of a logged-in user: the server rail and the work area, drawn
// from the snapshot alone, with the dialog and context-menu hosts.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { StateMirror } from '../../codec';
import { ContextMenuHost } from '../../dialogs/ContextMenu';
import { DialogHost } from '../../dialogs/DialogHost';
import { renderDiscordDialog } from '../../discord';
import { ChannelPanel } from './ChannelPanel';
import { workArea } from './layout';
import { activeServer } from './rows';
import { ServerRail } from './ServerRail';
import {
  EmojiSpriteSlot,
  ModerationSlot,
  ProfileCardSlot,
  SettingsPagesSlot,
  type SettingsMode,
} from './slots';
import { WorkArea } from './WorkArea';
import { EmptyPanel, MembersPanel, MessagesPanel, VoicePanel } from './WorkPanels';
import './main-shell.css';

/**
 * Which settings the overlay shows. A button opens its mode, or closes the
 * overlay when that mode is already open; the layout engine reports every
 * close with "ayarlar-kapandi" on the overlay element.
 */
function useSettingsMode() {
  const [mode, setMode] = useState<SettingsMode | null>(null);
  const overlay = useRef<HTMLElement>(null);

  useEffect(() => {
    const el = overlay.current;
    if (!el) return undefined;
    const closed = () => setMode(null);
    el.addEventListener('ayarlar-kapandi', closed);
    return () => el.removeEventListener('ayarlar-kapandi', closed);
  }, []);

  const toggle = useCallback(
    (next: SettingsMode) => {
      if (mode === next) {
        workArea.closeSettings();
      } else {
        setMode(next);
        workArea.openSettings();
      }
    },
    [mode],
  );
  return { mode, toggle, overlay };
}

export function MainShell({ snapshot }: { snapshot: StateMirror }) {
  const settings = useSettingsMode();
  const manager = activeServer(snapshot)?.canManage ?? false;

  return (
    <main className="ana-kabuk" data-ana-kabuk="" data-kullanici={snapshot.username}>
      <EmojiSpriteSlot />
      <ServerRail snapshot={snapshot} onSettings={() => settings.toggle('kisisel')} />
      <WorkArea>
        <ChannelPanel
          snapshot={snapshot}
          settingsMode={settings.mode}
          onServerSettings={() => {
            if (manager) settings.toggle('sunucu');
          }}
        />
        <VoicePanel snapshot={snapshot} />
        <MessagesPanel snapshot={snapshot} />
        <EmptyPanel />
        <MembersPanel snapshot={snapshot} />
        <section
          ref={settings.overlay}
          className="panel ayarlar"
          data-panel="ayarlar"
          data-kip={settings.mode ?? undefined}
          hidden
        >
          <SettingsPagesSlot snapshot={snapshot} mode={settings.mode} />
        </section>
      </WorkArea>
      <ProfileCardSlot snapshot={snapshot} onEditProfile={() => settings.toggle('kisisel')} />
      <ModerationSlot snapshot={snapshot} />
      <DialogHost renderDiscord={renderDiscordDialog} />
      <ContextMenuHost />
    </main>
  );
}
