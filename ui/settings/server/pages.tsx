// The server settings pages in order, and the overlay's title in server mode.
import type { ComponentType } from 'react';
import type { StateMirror } from '../../codec';
import { t, type TextKey } from '../../texts';
import { activeServer, type ServerPageProps } from './common';
import { GeneralPage } from './GeneralPage';
import { AuditPage, BansPage, ReportsPage } from './ListPages';
import { RolesPage } from './RolesPage';
import './server-settings.css';

export type ServerSettingsPageId = 'genel' | 'roller' | 'yasaklar' | 'sikayetler' | 'denetim';

export interface ServerSettingsPageEntry {
  readonly id: ServerSettingsPageId;
  readonly label: TextKey;
  readonly Page: ComponentType<ServerPageProps>;
}

export const SERVER_SETTINGS_PAGES: readonly ServerSettingsPageEntry[] = [
  { id: 'genel', label: 'katGenel', Page: GeneralPage },
  { id: 'roller', label: 'katRoller', Page: RolesPage },
  { id: 'yasaklar', label: 'katYasaklilar', Page: BansPage },
  { id: 'sikayetler', label: 'katSikayetler', Page: ReportsPage },
  { id: 'denetim', label: 'katDenetim', Page: AuditPage },
];

/** The entry of a page id; anything unknown is the general page. */
export function serverSettingsPage(id: string): ServerSettingsPageEntry {
  return SERVER_SETTINGS_PAGES.find((p) => p.id === id) ?? SERVER_SETTINGS_PAGES[0]!;
}

export function ServerSettingsPage({ page, ...props }: ServerPageProps & { readonly page: string }) {
  const { id, Page } = serverSettingsPage(page);
  return <Page key={id} {...props} />;
}

/** The overlay's title in server mode. */
export function serverSettingsTitle(snapshot: Pick<StateMirror, 'homeActive' | 'servers'>): string {
  return activeServer(snapshot)?.name || t('sunucuAyarlari');
}
