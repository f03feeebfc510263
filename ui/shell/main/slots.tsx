// Places in the shell that other parts of the interface fill: the chat column,
// the friends page and the friends row, the member list, the active-now panel,
// the voice stage, the settings overlay's pages and category list, and the
// profile card. Each is an empty, labelled element (or nothing, for hosts that
// draw no frame) until its module is wired here.
import type { StateMirror } from '../../codec';
import { MascotDefinitions } from '../../emoji';
import { MemberList, ProfileCardPopover, openProfileCard as openCard } from '../../members';
import { ActiveNow, FriendsPage, FriendsRow } from '../../friends';
import { ChatColumn } from '../../messages';
import { ModerationHost } from '../../moderation';
import { SettingsListSlot, SettingsOverlay } from '../../settings';
import { PageVoiceStage } from '../../voice/stage';

interface SlotProps {
  readonly snapshot: StateMirror;
}

/** Friends row and the direct-message heading, above the direct messages. */
export function FriendsRowSlot({ snapshot, openFriends }: SlotProps & { readonly openFriends: () => void }) {
  return <FriendsRow friends={snapshot.friends} friendsOpen={snapshot.friendsOpen} openFriends={openFriends} />;
}

/** Message view and composer; stays mounted (hidden) under the friends page. */
export function ChatColumnSlot({ snapshot, hidden }: SlotProps & { readonly hidden: boolean }) {
  return <ChatColumn snapshot={snapshot} hidden={hidden} onOpenProfile={openProfileCard} />;
}

export function FriendsPageSlot({ snapshot }: SlotProps) {
  return <FriendsPage friends={snapshot.friends} />;
}

/** Voice stage and voice controls, while in a voice room. */
export function VoiceStageSlot({ snapshot }: SlotProps) {
  return <PageVoiceStage snapshot={snapshot} onOpenProfile={openProfileCard} />;
}

export function MemberListSlot({ snapshot }: SlotProps) {
  return <MemberList snapshot={snapshot} />;
}

export function ActiveNowSlot({ snapshot }: SlotProps) {
  return (
    <ActiveNow
      activeNow={snapshot.activeNow}
      friends={snapshot.friends}
      activeVoiceRoomId={snapshot.activeVoiceRoomId}
      openProfileCard={openProfileCard}
    />
  );
}

/** The settings overlay's pages, inside the `ayarlar` panel. */
export function SettingsPagesSlot({ snapshot, mode }: SlotProps & { readonly mode: SettingsMode | null }) {
  return <SettingsOverlay snapshot={snapshot} mode={mode} />;
}

/** The settings overlay's category list, in the channel panel while settings are open. */
export function SettingsCategoriesSlot(_: SlotProps & { readonly mode: SettingsMode | null }) {
  return <SettingsListSlot />;
}

export type SettingsMode = 'kisisel' | 'sunucu';

/** The mascot emoji symbols that every message and picker on the page refers to. */
export function EmojiSpriteSlot() {
  return <MascotDefinitions />;
}

/** Profile card popover, shown while the snapshot carries a card. */
export function ProfileCardSlot({ snapshot, onEditProfile }: SlotProps & { readonly onEditProfile: () => void }) {
  return <ProfileCardPopover snapshot={snapshot} onEditProfile={onEditProfile} />;
}

/** Moderation dialogs and the notices dialog, driven by the page's snapshot store. */
export function ModerationSlot(_: SlotProps) {
  return <ModerationHost />;
}

/** Opens a user's profile card next to the anchor, or closes it when that user's card is shown. */
export function openProfileCard(userId: string, anchor: HTMLElement): void {
  openCard(userId, anchor);
}
