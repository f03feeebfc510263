// Emoji: the mascot set, the standard groups, the picker, the shortcode
// suggestions and message-text rendering. What the message view and composer use:
//
//   MascotDefinitions       hidden clip path and the sixteen symbols; placed once by the main shell
//   MascotEmoji             one mascot picture (record, optional px size)
//   MessageText             message text as text nodes and mascot pictures (class mesaj-icerik,
//                           data-buyuk-emoji when enlarged); never HTML
//   parseMessageText, isEmojiOnly, emojiOnlyCount   the same as pure functions
//   EmojiPicker             emoji button and picker ({ input: ref of the message input, disabled });
//                           render it inside the message box (position: relative)
//   useShortcodeSuggestions suggestions for the message input: update, key, close, list
//                           (render list inside the message box too)
//   insertIntoInput         insert text at a range of an input, respecting its maxLength
//   suggestEmoji, searchEmoji, foldForSearch, findMascot, MASCOTS, STANDARD_GROUPS   data and lookups
export { MascotDefinitions, MascotEmoji, type MascotEmojiProps } from './MascotArt';
export { MessageText, type MessageTextProps } from './MessageText';
export { parseMessageText, isEmojiOnly, emojiOnlyCount, type MessagePiece } from './message';
export { EmojiPicker, type EmojiPickerProps } from './EmojiPicker';
export {
  useShortcodeSuggestions,
  type ShortcodeSuggestions,
  type SuggestionKey,
} from './useShortcodeSuggestions';
export { insertIntoInput, type TextField } from './insert';
export { suggestEmoji, searchEmoji, itemText, type EmojiItem, type Suggestion } from './search';
export { foldForSearch, lowerTurkish } from './fold';
export { MASCOTS, findMascot, shortcode, type Mascot } from './mascots';
export { STANDARD_GROUPS, type StandardEmoji, type StandardGroup, type StandardGroupId } from './standard';
