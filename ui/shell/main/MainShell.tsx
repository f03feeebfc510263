// The screen of a logged-in user: the server rail and the work area, drawn
// from the snapshot alone, with the dialog and context-menu hosts. Each part
// selects its own fields of the snapshot store, so one event renders only the
// parts whose data it changed; the shell itself renders again only for the
// user's name, whether the active server is managed, and the settings mode.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { StateMirror } from '../../codec';
import { focusOriginOf, returnFocus, type FocusOrigin } from '../../controls/focusReturn';
import { ContextMenuHost } from '../../dialogs/ContextMenu';
import { DialogHost } from '../../dialogs/DialogHost';
import { renderDiscordDialog } from '../../discord';
import { useSnapshotSelector } from '../../state/store';
import { ChannelPanel } from './ChannelPanel';
import { LoginUnsavedStrip } from './LoginUnsavedStrip';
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
 * close with "ayarlar-kapandi" on the overlay element. Once closed, the focus
 * goes back to the control that opened the overlay, unless it has been put
 * somewhere outside the overlay meanwhile.
 */
function useSettingsMode() {
  const [mode, setMode] = useState<SettingsMode | null>(null);
  const overlay = useRef<HTMLElement>(null);
  const opener = useRef<FocusOrigin | null>(null);

  useEffect(() => {
    if (mode !== null || !opener.current) return;
    const origin = opener.current;
    opener.current = null;
    const active = document.activeElement;
    if (!active || active === document.body || overlay.current?.contains(active)) returnFocus(origin);
  }, [mode]);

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
        if (mode === null) opener.current = focusOriginOf(document.activeElement);
        setMode(next);
        workArea.openSettings();
      }
    },
    [mode],
  );
  return { mode, toggle, overlay };
}

const usernameOf = (snapshot: StateMirror | null) => snapshot?.username ?? '';
const managesActiveServer = (snapshot: StateMirror | null) =>
  snapshot ? (activeServer(snapshot)?.canManage ?? false) : false;

export function MainShell() {
  const settings = useSettingsMode();
  const username = useSnapshotSelector(usernameOf);
  const manager = useSnapshotSelector(managesActiveServer);

  return (
    <main className="ana-kabuk" data-ana-kabuk="" data-kullanici={username}>
      <LoginUnsavedStrip />
      <div className="ana-kabuk-satiri">
        <EmojiSpriteSlot />
        <ServerRail onSettings={() => settings.toggle('kisisel')} />
        <WorkArea>
          <ChannelPanel
            settingsMode={settings.mode}
            onServerSettings={() => {
              if (manager) settings.toggle('sunucu');
            }}
          />
          <VoicePanel />
          <MessagesPanel />
          <EmptyPanel />
          <MembersPanel />
          <section
            ref={settings.overlay}
            className="panel ayarlar"
            data-panel="ayarlar"
            data-kip={settings.mode ?? undefined}
            hidden
          >
            <SettingsPagesSlot mode={settings.mode} />
          </section>
        </WorkArea>
        <ProfileCardSlot onEditProfile={() => settings.toggle('kisisel')} />
        <ModerationSlot />
        <DialogHost renderDiscord={renderDiscordDialog} />
        <ContextMenuHost />
      </div>
    </main>
  );
}
