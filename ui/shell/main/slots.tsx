// Places in the shell that other parts of the interface fill: the chat column,
// the friends page and the friends row, the member list, the active-now panel,
// the voice stage, the settings overlay's pages and category list, and the
// profile card. Each slot selects only the snapshot fields its part draws
// from, so it renders again only when one of them changed.
import type { StateMirror } from '../../codec';
import { MascotDefinitions } from '../../emoji';
import { MemberList, MEMBER_LIST_FIELDS, PROFILE_CARD_FIELDS, ProfileCardPopover, openProfileCard as openCard } from '../../members';
import { ActiveNow, FriendsPage, FriendsRow } from '../../friends';
import { CHAT_FIELDS, ChatColumn } from '../../messages';
import { ModerationHost } from '../../moderation';
import { SETTINGS_FIELDS, SettingsListSlot, SettingsOverlay, type SettingsMode } from '../../settings';
import { useSnapshotFields } from '../../state/store';
import { PageVoiceStage } from '../../voice/stage';

const FRIENDS_ROW_FIELDS = ['friends', 'friendsOpen'] as const;
const FRIENDS_FIELDS = ['friends'] as const;
const ACTIVE_NOW_FIELDS = ['activeNow', 'friends', 'activeVoiceRoomId'] as const;

/** Friends row and the direct-message heading, above the direct messages. */
export function FriendsRowSlot({ openFriends }: { readonly openFriends: () => void }) {
  const { friends, friendsOpen } = useSnapshotFields(FRIENDS_ROW_FIELDS);
  return <FriendsRow friends={friends} friendsOpen={friendsOpen} openFriends={openFriends} />;
}

/** Message view and composer; stays mounted (hidden) under the friends page. */
export function ChatColumnSlot({ hidden }: { readonly hidden: boolean }) {
  return <ChatColumn snapshot={useSnapshotFields(CHAT_FIELDS)} hidden={hidden} onOpenProfile={openProfileCard} />;
}

export function FriendsPageSlot() {
  return <FriendsPage friends={useSnapshotFields(FRIENDS_FIELDS).friends} />;
}

/** Voice stage and voice controls, while in a voice room. */
export function VoiceStageSlot({ snapshot }: { readonly snapshot: Pick<StateMirror, 'activeVoiceRoomId' | 'voiceParticipants'> }) {
  return <PageVoiceStage snapshot={snapshot} onOpenProfile={openProfileCard} />;
}

export function MemberListSlot() {
  return <MemberList snapshot={useSnapshotFields(MEMBER_LIST_FIELDS)} />;
}

export function ActiveNowSlot() {
  const { activeNow, friends, activeVoiceRoomId } = useSnapshotFields(ACTIVE_NOW_FIELDS);
  return (
    <ActiveNow
      activeNow={activeNow}
      friends={friends}
      activeVoiceRoomId={activeVoiceRoomId}
      openProfileCard={openProfileCard}
    />
  );
}

/** The settings overlay's pages, inside the `ayarlar` panel. */
export function SettingsPagesSlot({ mode }: { readonly mode: SettingsMode | null }) {
  return <SettingsOverlay snapshot={useSnapshotFields(SETTINGS_FIELDS)} mode={mode} />;
}

/** The settings overlay's category list, in the channel panel while settings are open. */
export function SettingsCategoriesSlot(_: { readonly mode: SettingsMode | null }) {
  return <SettingsListSlot />;
}

export type { SettingsMode };

/** The mascot emoji symbols that every message and picker on the page refers to. */
export function EmojiSpriteSlot() {
  return <MascotDefinitions />;
}

/** Profile card popover, shown while the snapshot carries a card. */
export function ProfileCardSlot({ onEditProfile }: { readonly onEditProfile: () => void }) {
  return <ProfileCardPopover snapshot={useSnapshotFields(PROFILE_CARD_FIELDS)} onEditProfile={onEditProfile} />;
}

/** Moderation dialogs and the notices dialog, driven by the snapshot store. */
export function ModerationSlot() {
  return <ModerationHost />;
}

/** Opens a user's profile card next to the anchor, or closes it when that user's card is shown. */
export function openProfileCard(userId: string, anchor: HTMLElement): void {
  openCard(userId, anchor);
}
