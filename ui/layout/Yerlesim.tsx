// The React side of the layout engine: the container that attaches the engine
// while mounted, the panels it places, and the heads of the movable panels.

import { useLayoutEffect, useRef, type HTMLAttributes, type ReactNode } from 'react';
import { t } from '../texts';
import { attach, detach, sendBack } from './engine';
import type { MovableId, PanelId } from './model';
import '../controls/controls.css';
import './layout.css';

export interface YerlesimKabiProps {
  /** The panels (`Panel`), in the shell's order. */
  children?: ReactNode;
  className?: string;
}

/** The `yerlesim` container; the engine owns its children's geometry while it is mounted. */
export function YerlesimKabi({ children, className }: YerlesimKabiProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    attach(el);
    return () => detach(el);
  }, []);
  return (
    <div ref={ref} className={className ? `yerlesim ${className}` : 'yerlesim'}>
      {children}
    </div>
  );
}

// Position, size and `hidden` are the engine's: a panel takes no style of its own.
export interface PanelProps extends Omit<HTMLAttributes<HTMLElement>, 'style' | 'hidden'> {
  panel: PanelId;
  /** The element drawn (default "section"). */
  as?: 'section' | 'aside' | 'div';
  children?: ReactNode;
}

export function Panel({ panel, as: Tag = 'section', className, children, ...rest }: PanelProps) {
  // The placeholder and the settings overlay start hidden until the engine shows them.
  const startsHidden = panel === 'bos' || panel === 'ayarlar';
  return (
    <Tag {...rest} data-panel={panel} className={className ? `panel ${className}` : 'panel'} hidden={startsHidden || undefined}>
      {children}
    </Tag>
  );
}

/** The handle that moves a panel by dragging or with the arrow keys. */
export function PanelTutamaci() {
  return (
    <button type="button" className="panel-tutamac pm-ikon" title={t('paneliTasi')} aria-label={t('paneliTasi')}>
      <svg viewBox="0 0 24 24" width={16} height={16} aria-hidden="true" focusable="false" className="ikon">
        <path d="M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01" strokeWidth={3} />
      </svg>
    </button>
  );
}

export function ArkayaAtDugmesi({ panel }: { panel: MovableId }) {
  return (
    <button
      type="button"
      className="panel-arkaya pm-ikon"
      title={t('arkayaAt')}
      aria-label={t('arkayaAt')}
      onClick={() => sendBack(panel)}
    >
      <svg viewBox="0 0 24 24" width={16} height={16} aria-hidden="true" focusable="false" className="ikon">
        <path d="M5 19h14M12 5v10m-4-4 4 4 4-4" />
      </svg>
    </button>
  );
}

export interface PanelBasligiProps {
  panel: MovableId;
  /** The title between the handle and the send-back button. */
  children?: ReactNode;
}

/** Head of a movable panel: handle, title, send-back button. */
export function PanelBasligi({ panel, children }: PanelBasligiProps) {
  return (
    <header className="panel-basi">
      <PanelTutamaci />
      <div className="panel-baslik">{children}</div>
      <ArkayaAtDugmesi panel={panel} />
    </header>
  );
}
