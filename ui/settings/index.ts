// The settings overlay and its personal pages.
//   <SettingsOverlay snapshot mode voice?>  inside the shell's `ayarlar` panel; draws
//       nothing while mode is null; closes through the layout engine. Personal mode shows
//       the pages of pages/, appearance, and profile/ (profile, account); server mode the
//       pages of server/.
//   <SettingsListSlot />  the channel panel's place for the category list.
//   SettingsFrame  the frame both modes share (head, category list, content).
//   SettingsMode  which settings are open ('kisisel' or 'sunucu'); the shell keeps it.
export { SETTINGS_FIELDS, SettingsOverlay, SettingsListSlot, type SettingsOverlayProps, type SettingsSnapshot } from './SettingsOverlay';
export { SettingsFrame, type SettingsFrameProps } from './SettingsFrame';
export { PERSONAL_CATEGORIES, type Category, type PersonalPage } from './categories';
export type { VoiceSettingsLink } from './pages/voice-link';
export type { SettingsMode } from './mode';
