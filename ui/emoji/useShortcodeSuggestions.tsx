// The list of emoji offered while a shortcode is typed into the message input.
// The input's owner keeps the hook and calls update after every change of text
// or caret, key for every key press, close when the input loses the focus or a
// message is sent, and shows `list` above the input.
import { useCallback, useMemo, useRef, useState, type ReactElement, type RefObject } from 'react';
import { sonEmojiEkle } from '../prefs';
import { t } from '../texts';
import { CODE_CHARS } from './fold';
import { insertIntoInput, type TextField } from './insert';
import { MascotEmoji } from './MascotArt';
import { itemText, suggestEmoji, type Suggestion } from './search';
import './emoji.css';

/** A colon at the start or after white space, then 2 to 24 code characters, right before the caret. */
const TYPED_SHORTCODE = new RegExp(`(?:^|\\s):([${CODE_CHARS}]{2,24})$`);

interface OpenList {
  readonly start: number;
  readonly query: string;
  readonly items: readonly Suggestion[];
  readonly selected: number;
}

/** What the hook needs of a key press (a React or DOM keyboard event). */
export interface SuggestionKey {
  readonly key: string;
  preventDefault(): void;
  stopPropagation?(): void;
}

export interface ShortcodeSuggestions {
  update(): void;
  /** True when the key was taken by the open list (the owner then ignores it). */
  key(event: SuggestionKey): boolean;
  close(): void;
  /** The list element while open, otherwise null. */
  readonly list: ReactElement | null;
}

export function useShortcodeSuggestions(input: RefObject<TextField>): ShortcodeSuggestions {
  const [open, setOpen] = useState<OpenList | null>(null);
  // Key presses can follow each other before a render; they read the latest list here.
  const current = useRef<OpenList | null>(null);

  const show = useCallback((next: OpenList | null) => {
    current.current = next;
    setOpen(next);
  }, []);

  const close = useCallback(() => {
    if (current.current) show(null);
  }, [show]);

  const update = useCallback(() => {
    const field = input.current;
    if (!field || field.selectionStart === null || field.selectionStart !== field.selectionEnd) {
      close();
      return;
    }
    const before = field.value.slice(0, field.selectionStart);
    const match = TYPED_SHORTCODE.exec(before);
    const query = match?.[1];
    if (!query) {
      close();
      return;
    }
    const start = before.length - query.length - 1;
    const shown = current.current;
    if (shown && shown.start === start && shown.query === query) return;
    const items = suggestEmoji(query);
    show(items.length > 0 ? { start, query, items, selected: 0 } : null);
  }, [input, close, show]);

  const insert = useCallback(
    (index: number) => {
      const shown = current.current;
      const field = input.current;
      const chosen = shown?.items[index];
      if (!shown || !field || !chosen) return;
      const caret = field.selectionEnd ?? field.value.length;
      // Closed first: the input event of the insertion calls update again.
      show(null);
      if (insertIntoInput(field, chosen.insert, shown.start, caret)) sonEmojiEkle(itemText(chosen.item));
    },
    [input, show],
  );

  const key = useCallback(
    (event: SuggestionKey) => {
      const shown = current.current;
      if (!shown) return false;
      const count = shown.items.length;
      switch (event.key) {
        case 'ArrowDown':
          show({ ...shown, selected: (shown.selected + 1) % count });
          break;
        case 'ArrowUp':
          show({ ...shown, selected: (shown.selected - 1 + count) % count });
          break;
        case 'Enter':
        case 'Tab':
          insert(shown.selected);
          break;
        case 'Escape':
          show(null);
          break;
        default:
          return false;
      }
      event.preventDefault();
      event.stopPropagation?.();
      return true;
    },
    [insert, show],
  );

  const list = useMemo(
    () =>
      open ? (
        <div className="emoji-oneriler" role="listbox" aria-label={t('emojiOnerileri')}>
          {open.items.map((suggestion, index) => {
            const selected = index === open.selected;
            const { item } = suggestion;
            return (
              <div
                key={itemText(item)}
                className="emoji-oneri"
                role="option"
                aria-selected={selected}
                data-secili={selected ? '' : undefined}
                data-emoji={itemText(item)}
                // A press must not take the focus from the message input.
                onMouseDown={(event) => {
                  event.preventDefault();
                  insert(index);
                }}
              >
                {item.kind === 'mascot' ? (
                  <MascotEmoji mascot={item.mascot} size={24} />
                ) : (
                  <span className="emoji-karakter emoji-oneri-karakter">{item.emoji.char}</span>
                )}
                <span className="emoji-oneri-adi">{suggestion.label}</span>
              </div>
            );
          })}
        </div>
      ) : null,
    [open, insert],
  );

  return { update, key, close, list };
}
