// The "⋯" menu of one message: report and delete, the author's time-out, kick
// and ban, and blocking or unblocking the author.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { MessageItem } from '../codec';
import { focusOriginOf } from '../controls/focusReturn';
import { IconMore } from '../controls/icons';
import { focusFirstItem, useMenu, type MenuControl } from '../controls/useMenu';
import { coreApi } from '../core/coreApi';
import { showError } from '../dialogs/DialogHost';
import { openModeration } from '../moderation';
import { t, type TextKey } from '../texts';
import { menuCodes, type MenuCode } from './rules';

const ITEM_TEXT: Readonly<Record<MenuCode, TextKey>> = {
  bildir: 'modBildir',
  sil: 'modSil',
  zaman: 'modZamanAsimi',
  at: 'modAt',
  yasakla: 'modYasakla',
  engelle: 'engelle',
  'engel-kaldir': 'engelKaldir',
};

const DANGER: ReadonlySet<MenuCode> = new Set<MenuCode>(['sil', 'zaman', 'at', 'yasakla']);

function act(code: MenuCode, channelId: string, message: MessageItem): void {
  switch (code) {
    case 'bildir':
    case 'sil':
      openModeration({ kind: code, channelId, message });
      break;
    case 'zaman':
    case 'at':
    case 'yasakla':
    case 'engelle':
      openModeration({ kind: code, userId: message.authorId, ad: message.authorLabel });
      break;
    case 'engel-kaldir':
      // Unblocking asks nothing; only a failure is shown.
      coreApi.engelle(message.authorId, false).catch(showError);
      break;
  }
}

export interface MessageOptionsProps {
  readonly channelId: string;
  readonly message: MessageItem;
}

// Mounted only while the menu is open, so that a row coming in schedules no
// effect: focuses the first item and applies the menu rules.
function WhileOpen({ control, menu }: { readonly control: MenuControl; readonly menu: RefObject<HTMLDivElement> }) {
  useEffect(() => focusFirstItem(menu.current), [menu]);
  useMenu(menu, control);
  return null;
}

/** The options button and its menu; nothing when the message offers no option. */
export function MessageOptions({ channelId, message }: MessageOptionsProps) {
  const [open, setOpen] = useState(false);
  // Opens upwards when it would run past the bottom of the message scroller.
  const [upwards, setUpwards] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const codes = menuCodes(message);

  useLayoutEffect(() => {
    const el = menu.current;
    if (!open || !el) {
      setUpwards(false);
      return;
    }
    const area = el.closest('.mesaj-kaydirici')?.getBoundingClientRect();
    const rect = el.getBoundingClientRect();
    const anchor = button.current?.getBoundingClientRect();
    if (area && anchor && rect.bottom > area.bottom) setUpwards(anchor.top - area.top > area.bottom - anchor.bottom);
  }, [open]);

  if (codes.length === 0) return null;

  return (
    <div className="mesaj-secenekleri">
      <button
        ref={button}
        type="button"
        className="pm-ikon mesaj-secenek-dugmesi"
        aria-label={t('modMenu')}
        title={t('modMenu')}
        aria-haspopup="menu"
        aria-expanded={open}
        data-acik={open ? '' : undefined}
        onClick={() => setOpen(!open)}
      >
        <IconMore size={16} />
      </button>
      {open && (
        <WhileOpen
          menu={menu}
          control={{ close: () => setOpen(false), origin: focusOriginOf(button.current), keepOpenOn: button }}
        />
      )}
      {open && (
        <div
          ref={menu}
          className="baglam-menusu mesaj-menusu"
          role="menu"
          aria-label={t('modMenu')}
          data-yukari={upwards ? '' : undefined}
        >
          {codes.map((code) => (
            <button
              key={code}
              type="button"
              role="menuitem"
              className="baglam-ogesi"
              data-eylem={code}
              data-tehlike={DANGER.has(code) ? '' : undefined}
              onClick={() => {
                setOpen(false);
                // Before the action: the item goes away with the menu, and a dialog
                // it opens gives the focus back to where the focus is now.
                button.current?.focus();
                act(code, channelId, message);
              }}
            >
              {t(ITEM_TEXT[code])}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
