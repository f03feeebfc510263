// Message view and composer: the chat column of the messages panel.
//
//   <ChatColumn snapshot={...} hidden={friendsOpen} onOpenProfile={openProfileCard} />
//
// Keep it mounted while the friends page covers it: revealed blocked messages,
// unsent text, the send error and the shown warning live in it.
export { CHAT_FIELDS, ChatColumn, type ChatColumnProps, type ChatSnapshot } from './ChatColumn';
export type { ProfileOpener } from './MessageList';
