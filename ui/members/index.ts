// Member list and profile card popover.
//
//   <MemberList snapshot={s} />                     the `uyeler` panel's body while a server is shown
//   <ProfileCardPopover snapshot={s} onEditProfile={...} />   mounted once, before the moderation host
//   openProfileCard(userId, anchorElement)          anchors carry data-profil-capa
export { closeProfileCard, openProfileCard } from './cardControl';
export { MemberList, MEMBER_LIST_FIELDS } from './MemberList';
export { PROFILE_CARD_FIELDS, ProfileCardPopover, type ProfileCardPopoverProps } from './ProfileCard';
