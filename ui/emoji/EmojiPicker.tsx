// The emoji button beside the message input and the picker it opens. The
// button sits in the message box; the picker opens above the box's right edge
// but lives on the page body, placed against the window, so that no panel
// around the box can cut it off.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { IconSmile } from '../controls/icons';
import { sonEmojiEkle, sonEmojiler } from '../prefs';
import { t } from '../texts';
import { insertIntoInput, type TextField } from './insert';
import { MascotEmoji } from './MascotArt';
import { MASCOTS, mascotOfShortcode, shortcode } from './mascots';
import { placePicker } from './pickerPlace';
import { itemInsertion, itemText, searchEmoji, type EmojiItem } from './search';
import { STANDARD_GROUPS } from './standard';
import '../controls/controls.css';
import './emoji.css';

export interface EmojiPickerProps {
  /** The message input the picked emoji go into. */
  input: RefObject<TextField>;
  /** Disabled together with the message input. */
  disabled?: boolean;
}

interface Section {
  readonly id: string;
  /** Absent for the search results. */
  readonly title?: string;
  /** Absent for the recently used list, which has no tab. */
  readonly tab?: ReactNode;
  readonly items: readonly EmojiItem[];
}

/** A stored recent emoji: a known mascot shortcode draws as its picture, anything else as a character. */
function recentItem(text: string): EmojiItem {
  const mascot = mascotOfShortcode(text);
  return mascot ? { kind: 'mascot', mascot } : { kind: 'standard', emoji: { char: text, search: '' } };
}

const TAVLORA = MASCOTS[0];

function browseSections(): Section[] {
  const sections: Section[] = [];
  const recent = sonEmojiler();
  if (recent.length > 0) sections.push({ id: 'son', title: t('emojiSon'), items: recent.map(recentItem) });
  sections.push({
    id: 'tavlora',
    title: t('emojiTavlora'),
    tab: TAVLORA ? <MascotEmoji mascot={TAVLORA} size={22} /> : null,
    items: MASCOTS.map((mascot) => ({ kind: 'mascot', mascot })),
  });
  for (const group of STANDARD_GROUPS) {
    sections.push({
      id: group.id,
      title: t(group.title),
      tab: <span className="emoji-karakter">{group.items[0]?.char}</span>,
      items: group.items.map((emoji) => ({ kind: 'standard', emoji })),
    });
  }
  return sections;
}

export function EmojiPicker({ input, disabled = false }: EmojiPickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);

  const close = () => {
    setOpen(false);
    setSearch('');
  };

  // A press anywhere but the picker and its button closes it.
  useEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (event: Event) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (panel.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
      setSearch('');
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  // Placed before it is painted, and again whenever the window or the message box changes size,
  // or the panel that holds the box is moved or resized by the layout (the box moves with it).
  useLayoutEffect(() => {
    const box = button.current?.parentElement;
    if (!open || !box) return undefined;
    const holder = box.closest('[data-panel]');
    const follow = () => {
      const picker = panel.current;
      if (!picker) return;
      const view = document.documentElement;
      const { left, top } = placePicker(
        box.getBoundingClientRect(),
        { width: picker.offsetWidth, height: picker.offsetHeight },
        { width: view.clientWidth, height: view.clientHeight },
      );
      picker.style.left = `${left}px`;
      picker.style.top = `${top}px`;
    };
    follow();
    window.addEventListener('resize', follow);
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    resized?.observe(box);
    if (holder) resized?.observe(holder);
    const moved = holder && typeof MutationObserver !== 'undefined' ? new MutationObserver(follow) : null;
    if (holder) moved?.observe(holder, { attributes: true, attributeFilter: ['style', 'hidden'] });
    return () => {
      window.removeEventListener('resize', follow);
      resized?.disconnect();
      moved?.disconnect();
    };
  }, [open]);

  useEffect(() => {
    if (open) searchField.current?.focus();
  }, [open]);

  // The picker goes with the input it serves.
  useEffect(() => {
    if (disabled) {
      setOpen(false);
      setSearch('');
    }
  }, [disabled]);

  const searching = search !== '';
  const sections: Section[] = searching ? [{ id: 'sonuclar', items: searchEmoji(search) }] : browseSections();
  const empty = sections.every((section) => section.items.length === 0);

  function pick(item: EmojiItem, keepOpen: boolean) {
    const field = input.current;
    if (field && insertIntoInput(field, itemInsertion(item))) sonEmojiEkle(itemText(item));
    if (!keepOpen) close();
  }

  function onPanelKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key === 'Tab') {
      tabPastEnds(event);
      return;
    }
    if (event.key !== 'Escape') return;
    // Only the picker closes, not a dialog or panel around the message box.
    event.preventDefault();
    event.stopPropagation();
    close();
    button.current?.focus();
  }

  // The picker stands at the end of the page: Tab past its last control or
  // Shift+Tab before its first goes back to the button beside the message field
  // instead of to the far end of the page.
  function tabPastEnds(event: KeyboardEvent<HTMLDivElement>) {
    const controls = Array.from(panel.current?.querySelectorAll<HTMLElement>('input, button:not(:disabled)') ?? []);
    const edge = event.shiftKey ? controls[0] : controls[controls.length - 1];
    if (edge === undefined || document.activeElement !== edge) return;
    event.preventDefault();
    button.current?.focus();
  }

  function onSearchKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const first = sections.find((section) => section.items.length > 0)?.items[0];
    if (first) pick(first, event.shiftKey);
  }

  function showSection(id: string) {
    const box = list.current;
    const target = box?.querySelector<HTMLElement>(`[data-bolum="${id}"]`);
    if (box && target) box.scrollTop = target.offsetTop;
  }

  return (
    <>
      <button
        ref={button}
        type="button"
        className="pm-ikon emoji-dugmesi"
        title={t('emojiDugmesi')}
        aria-label={t('emojiDugmesi')}
        aria-haspopup="dialog"
        aria-expanded={open}
        disabled={disabled}
        data-eylem="emoji"
        onClick={() => (open ? close() : setOpen(true))}
      >
        <IconSmile size={20} />
      </button>
      {open
        ? createPortal(
            <div
              ref={panel}
              className="emoji-secici"
              role="dialog"
              aria-label={t('emojiDugmesi')}
              onKeyDown={onPanelKeyDown}
            >
              <input
                ref={searchField}
                className="pm-girdi emoji-arama"
                type="search"
                data-alan="emoji-ara"
                placeholder={t('emojiAra')}
                aria-label={t('emojiAra')}
                value={search}
                onChange={(event) => setSearch(event.target.value)}
                onKeyDown={onSearchKeyDown}
              />
              {searching ? null : (
                <div className="emoji-sekmeler">
                  {sections
                    .filter((section) => section.tab !== undefined)
                    .map((section) => (
                      <button
                        key={section.id}
                        type="button"
                        className="pm-ikon emoji-sekme"
                        title={section.title}
                        aria-label={section.title}
                        data-bolum-sekmesi={section.id}
                        onClick={() => showSection(section.id)}
                      >
                        {section.tab}
                      </button>
                    ))}
                </div>
              )}
              <div ref={list} className="emoji-liste">
                {empty ? (
                  <p className="emoji-bos">{t('emojiBulunamadi')}</p>
                ) : (
                  sections.map((section) => (
                    <section
                      key={section.id}
                      className="emoji-bolum"
                      data-bolum={section.id}
                      aria-label={section.title}
                    >
                      {section.title ? <h3 className="emoji-bolum-basligi">{section.title}</h3> : null}
                      <div className="emoji-izgara">
                        {section.items.map((item, index) => (
                          <EmojiButton
                            // Stored recent texts may name one mascot twice (code and alias).
                            key={`${index}${itemText(item)}`}
                            item={item}
                            onPick={(event) => pick(item, event.shiftKey)}
                          />
                        ))}
                      </div>
                    </section>
                  ))
                )}
              </div>
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

function EmojiButton({ item, onPick }: { item: EmojiItem; onPick: (event: MouseEvent) => void }) {
  const text = itemText(item);
  return item.kind === 'mascot' ? (
    <button
      type="button"
      className="emoji-ogesi"
      data-emoji={text}
      title={shortcode(item.mascot)}
      onClick={onPick}
    >
      <MascotEmoji mascot={item.mascot} size={30} />
    </button>
  ) : (
    <button type="button" className="emoji-ogesi emoji-karakter" data-emoji={text} onClick={onPick}>
      {item.emoji.char}
    </button>
  );
}
