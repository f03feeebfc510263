// The settings overlay inside the shell's `ayarlar` panel: personal settings
// or the active server's settings, shown only while the shell has a mode open.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { AppearancePage } from '../appearance/AppearancePage';
import type { StateMirror } from '../codec';
import { cropperOnScreen } from '../cropper';
import { yerlesim } from '../layout';
import { t } from '../texts';
import { PERSONAL_CATEGORIES, rememberPersonalPage, storedPersonalPage, type PersonalPage } from './categories';
import { releaseListSlot, setListSlot } from './list-slot';
import type { SettingsMode } from './mode';
import { LanguagePage } from './pages/LanguagePage';
import { NotificationsPage } from './pages/NotificationsPage';
import { SoundsPage } from './pages/SoundsPage';
import { VoicePage } from './pages/VoicePage';
import type { VoiceSettingsLink } from './pages/voice-link';
import { AccountPage, ProfilePage } from './profile';
import { SERVER_SETTINGS_PAGES, ServerSettingsPage, serverSettingsPage, serverSettingsTitle } from './server';
import { activeServer } from './server/common';
import { SettingsFrame } from './SettingsFrame';

const close = () => yerlesim.closeSettings();

/** The snapshot fields the overlay's pages draw from. */
export const SETTINGS_FIELDS = ['homeActive', 'servers', 'roles', 'username', 'myProfile'] as const;

export type SettingsSnapshot = Pick<StateMirror, (typeof SETTINGS_FIELDS)[number]>;

function panelOf(ref: RefObject<HTMLElement>): HTMLElement | null {
  return ref.current?.closest<HTMLElement>('[data-panel="ayarlar"]') ?? null;
}

function PersonalSettings(props: {
  readonly snapshot: SettingsSnapshot;
  readonly page: PersonalPage;
  readonly onSelect: (page: PersonalPage) => void;
  readonly onPreview: (running: boolean) => void;
  readonly voice?: VoiceSettingsLink;
}) {
  let content;
  switch (props.page) {
    case 'profil':
      content = <ProfilePage snapshot={props.snapshot} />;
      break;
    case 'ses':
      content = <VoicePage voice={props.voice} onPreview={props.onPreview} />;
      break;
    case 'sesler':
      content = <SoundsPage />;
      break;
    case 'bildirimler':
      content = <NotificationsPage />;
      break;
    case 'gorunum':
      content = <AppearancePage onResetLayout={yerlesim.reset} />;
      break;
    case 'dil':
      content = <LanguagePage />;
      break;
    case 'hesap':
      content = <AccountPage snapshot={props.snapshot} />;
      break;
  }
  return (
    <SettingsFrame
      title={t('ayarlar')}
      categories={PERSONAL_CATEGORIES}
      current={props.page}
      onSelect={(id) => props.onSelect(id as PersonalPage)}
      onClose={close}
    >
      {content}
    </SettingsFrame>
  );
}

/** Mounted anew on every opening of the server mode, so it starts on "genel". */
function ServerSettings({ snapshot }: { readonly snapshot: SettingsSnapshot }) {
  const [page, setPage] = useState('genel');
  return (
    <SettingsFrame
      title={serverSettingsTitle(snapshot)}
      categories={SERVER_SETTINGS_PAGES}
      current={serverSettingsPage(page).id}
      onSelect={setPage}
      onClose={close}
    >
      <ServerSettingsPage page={page} snapshot={snapshot} closeOverlay={close} />
    </SettingsFrame>
  );
}

export interface SettingsOverlayProps {
  readonly snapshot: SettingsSnapshot;
  /** The open mode, or null while the overlay is closed. */
  readonly mode: SettingsMode | null;
  readonly voice?: VoiceSettingsLink;
}

export function SettingsOverlay({ snapshot, mode, voice }: SettingsOverlayProps) {
  const root = useRef<HTMLDivElement>(null);
  const [personal, setPersonal] = useState<PersonalPage>(storedPersonalPage);
  const server = activeServer(snapshot);

  useLayoutEffect(() => {
    const panel = panelOf(root);
    panel?.setAttribute('aria-labelledby', 'ayarlar-baslik');
    panel?.setAttribute('data-onizleme', 'kapali');
  }, []);

  const onPreview = useCallback((running: boolean) => {
    panelOf(root)?.setAttribute('data-onizleme', running ? 'acik' : 'kapali');
  }, []);

  // Escape anywhere closes the overlay, but a cropper or dialog on top keeps the key.
  const open = mode !== null;
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || cropperOnScreen()) return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  // Server settings belong to the server they were opened for, while it may be managed.
  const openedFor = useRef<string | null>(null);
  useEffect(() => {
    openedFor.current = mode === 'sunucu' ? (server?.id ?? null) : null;
    // Only the opening of a mode sets the server; later changes are judged below.
  }, [mode]);
  const serverId = server?.id ?? null;
  const manageable = server?.canManage ?? false;
  useEffect(() => {
    if (mode !== 'sunucu') return;
    if (!manageable || serverId === null || serverId !== openedFor.current) close();
  }, [mode, serverId, manageable]);

  function choosePersonal(page: PersonalPage) {
    setPersonal(page);
    rememberPersonalPage(page);
  }

  return (
    <div ref={root} className="ayarlar-kok" data-yuva="ayar-sayfalari">
      {mode === 'kisisel' && (
        <PersonalSettings snapshot={snapshot} page={personal} onSelect={choosePersonal} onPreview={onPreview} voice={voice} />
      )}
      {mode === 'sunucu' && <ServerSettings snapshot={snapshot} />}
    </div>
  );
}

/** The channel panel's place for the category list while settings are open. */
export function SettingsListSlot() {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    setListSlot(el);
    return () => releaseListSlot(el);
  }, []);
  return <div ref={ref} className="ayar-listesi-yuvasi" data-yuva="ayar-kategorileri" />;
}
