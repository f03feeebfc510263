// Moderation dialogs and notices.
//
// Mount once, in the main shell after the panel container and the profile card
// popover, before the generic dialog host and the context menu host:
//   <ModerationHost />            notices come from the page's snapshot store
//
// Open a dialog from the message options, the member menu or the profile card:
//   openModeration({ kind: 'sil' | 'bildir', channelId, message })   message: the snapshot MessageItem
//   openModeration({ kind: 'engelle' | 'at' | 'yasakla' | 'zaman' | 'zamanKaldir' | 'devret' | 'profil', userId, ad })
// Opening another request replaces the open dialog; without a mounted host nothing happens.
export { ModerationHost, openModeration, type ModerationHostProps } from './ModerationHost';
export { noticeHeading } from './NoticesDialog';
export {
  DURATIONS,
  REPORT_CATEGORIES,
  type MessageKind,
  type MessageTarget,
  type ModerationRequest,
  type UserKind,
} from './requests';
