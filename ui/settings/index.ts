// The settings overlay and its personal pages.
//   <SettingsOverlay snapshot mode voice?>  inside the shell's `ayarlar` panel; draws
//       nothing while mode is null; closes through the layout engine.
//   <SettingsListSlot />  the channel panel's place for the category list.
//   SettingsFrame  the frame the server pages share (head, category list, content).
export { SettingsOverlay, SettingsListSlot, type SettingsOverlayProps } from './SettingsOverlay';
export { SettingsFrame, type SettingsFrameProps } from './SettingsFrame';
export {
  PERSONAL_CATEGORIES,
  SERVER_CATEGORIES,
  type Category,
  type PersonalPage,
  type ServerPage,
} from './categories';
export type { VoiceSettingsLink } from './pages/voice-link';
