// The frame both settings modes share: a fixed head with the heading and the
// close button, the category list (in the channel panel's slot when the shell
// offers one, else in a column of its own) and the current page.
import { Fragment, useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { t } from '../texts';
import type { Category } from './categories';
import { useListSlot } from './list-slot';
import '../controls/controls.css';
import './settings.css';

/** Below this width the in-frame list becomes one scrolling row above the page. */
export const NARROW_WIDTH = 520;

const flag = (on: boolean) => (on ? '' : undefined);

function useNarrow(ref: RefObject<HTMLElement>): boolean {
  const [narrow, setNarrow] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setNarrow(el.getBoundingClientRect().width < NARROW_WIDTH));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return narrow;
}

interface CategoryListProps {
  readonly categories: readonly Category[];
  readonly current: string;
  readonly onSelect: (id: string) => void;
}

function CategoryList({ categories, current, onSelect }: CategoryListProps) {
  const nav = useRef<HTMLElement>(null);

  function onKeyDown(e: KeyboardEvent<HTMLElement>) {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const at = categories.findIndex((c) => c.id === current);
    const next = categories[Math.min(categories.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)))];
    if (!next) return;
    if (next.id !== current) onSelect(next.id);
    nav.current?.querySelector<HTMLElement>(`[data-kategori="${next.id}"]`)?.focus();
  }

  return (
    <nav ref={nav} className="ayar-kategorileri" aria-label={t('ayarKategorileri')} onKeyDown={onKeyDown}>
      {categories.map((c) => (
        <Fragment key={c.id}>
          {c.separated && <hr className="ayar-ayirici" />}
          <button
            type="button"
            className="ayar-kategori"
            data-kategori={c.id}
            data-secili={flag(c.id === current)}
            aria-current={c.id === current ? 'page' : undefined}
            onClick={() => onSelect(c.id)}
          >
            {t(c.label)}
          </button>
        </Fragment>
      ))}
    </nav>
  );
}

export interface SettingsFrameProps extends CategoryListProps {
  /** The frame title: "Settings", or the server's name. */
  readonly title: string;
  readonly onClose: () => void;
  readonly children: ReactNode;
}

export function SettingsFrame({ title, categories, current, onSelect, onClose, children }: SettingsFrameProps) {
  const slot = useListSlot();
  const root = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const narrow = useNarrow(root);
  const page = categories.find((c) => c.id === current) ?? categories[0];
  const pageLabel = page ? t(page.label) : '';

  useEffect(() => {
    close.current?.focus();
  }, []);

  const list = <CategoryList categories={categories} current={current} onSelect={onSelect} />;

  return (
    <div ref={root} className="ayar-cercevesi" data-dar={flag(narrow && !slot)} data-yuvada={flag(slot !== null)}>
      <header className="ayar-basi">
        <h2 id="ayarlar-baslik" className="ayar-baslik">
          {slot ? pageLabel : title}
        </h2>
        <button
          ref={close}
          type="button"
          className="pm-ikon ayar-kapat"
          data-eylem="ayarlar-kapat"
          title={t('kapat')}
          aria-label={t('kapat')}
          onClick={onClose}
        >
          ×
        </button>
      </header>
      <div className="ayar-govde">
        {slot
          ? createPortal(
              <>
                <div className="ayar-listesi-basi">{title}</div>
                {list}
              </>,
              slot,
            )
          : list}
        <div className="ayar-icerik" data-sayfa={current}>
          {!slot && <h3 className="ayar-sayfa-basligi">{pageLabel}</h3>}
          {children}
        </div>
      </div>
    </div>
  );
}
