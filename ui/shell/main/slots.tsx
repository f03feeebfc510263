// Places in the shell that other parts of the interface fill: the chat column,
// the friends page and the friends row, the member list, the active-now panel,
// the voice stage, the settings overlay's pages and category list, and the
// profile card. Each is an empty, labelled element (or nothing, for hosts that
// draw no frame) until its module is wired here.
import type { StateMirror } from '../../codec';
import { MascotDefinitions } from '../../emoji';
import { ModerationHost } from '../../moderation';

interface SlotProps {
  readonly snapshot: StateMirror;
}

/** Friends row and the direct-message heading, above the direct messages. */
export function FriendsRowSlot(_: SlotProps & { readonly openFriends: () => void }) {
  return <div data-yuva="arkadaslar-satiri" />;
}

/** Message view and composer; stays mounted (hidden) under the friends page. */
export function ChatColumnSlot({ hidden }: SlotProps & { readonly hidden: boolean }) {
  return <div className="panel-govde" data-yuva="sohbet" hidden={hidden} />;
}

export function FriendsPageSlot(_: SlotProps) {
  return <div className="panel-govde" data-yuva="arkadaslar-sayfasi" />;
}

/** Voice stage and voice controls, while in a voice room. */
export function VoiceStageSlot(_: SlotProps) {
  return <div className="panel-govde" data-yuva="ses-sahnesi" />;
}

export function MemberListSlot(_: SlotProps) {
  return <div className="panel-govde" data-yuva="uye-listesi" />;
}

export function ActiveNowSlot(_: SlotProps) {
  return <div className="panel-govde" data-yuva="su-an-aktif" />;
}

/** The settings overlay's pages, inside the `ayarlar` panel. */
export function SettingsPagesSlot(_: SlotProps & { readonly mode: SettingsMode | null }) {
  return <div className="panel-govde" data-yuva="ayar-sayfalari" />;
}

/** The settings overlay's category list, in the channel panel while settings are open. */
export function SettingsCategoriesSlot(_: SlotProps & { readonly mode: SettingsMode | null }) {
  return <div data-yuva="ayar-kategorileri" />;
}

export type SettingsMode = 'kisisel' | 'sunucu';

/** The mascot emoji symbols that every message and picker on the page refers to. */
export function EmojiSpriteSlot() {
  return <MascotDefinitions />;
}

/** Profile card popover: no frame of its own yet. */
export function ProfileCardSlot(_: SlotProps) {
  return null;
}

/** Moderation dialogs and the notices dialog, driven by the page's snapshot store. */
export function ModerationSlot(_: SlotProps) {
  return <ModerationHost />;
}

/**
 * Opens a user's profile card next to the anchor. The card popover is not
 * wired yet, so nothing opens.
 */
export function openProfileCard(_userId: string, _anchor: HTMLElement): void {}
