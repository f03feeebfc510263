// Server settings pages, shown by the settings overlay in its "sunucu" mode.
//
// SERVER_SETTINGS_PAGES lists them in order: { id, label (text key), Page }:
//   'genel'      katGenel       GeneralPage   icon (through the cropper), name, danger zone for the owner
//   'roller'     katRoller      RolesPage     new role, colour, name, order, delete
//   'yasaklar'   katYasaklilar  BansPage      ban list (sunucu_yasaklari), unban
//   'sikayetler' katSikayetler  ReportsPage   open reports (sunucu_sikayetleri), close as actioned/declined
//   'denetim'    katDenetim     AuditPage     audit log (denetim_kaydi), read once per mount
// Every Page takes ServerPageProps: { snapshot, closeOverlay?, raster? }. The pages read the active
// server and `roles` from the snapshot; closeOverlay (the layout engine's closeSettings by
// default) runs after the server is deleted; raster replaces the cropper's decoding and canvas
// in tests. Mount a page afresh for every visit (key it by the page id): list pages load on mount.
// <ServerSettingsPage page={id} {...props} /> renders the page for an id, unknown ids as 'genel';
// serverSettingsTitle(snapshot) is the overlay's title (the server's name, else sunucuAyarlari).
// The general page shows the cropper covering the nearest positioned ancestor (the settings panel);
// cropperOnScreen() from ../../cropper tells a window-level Escape handler to leave the key to it.
export type { ServerPageProps } from './common';
export { GeneralPage } from './GeneralPage';
export { RolesPage } from './RolesPage';
export { AuditPage, BansPage, ReportsPage } from './ListPages';
export {
  SERVER_SETTINGS_PAGES,
  ServerSettingsPage,
  serverSettingsPage,
  serverSettingsTitle,
  type ServerSettingsPageEntry,
  type ServerSettingsPageId,
} from './pages';
