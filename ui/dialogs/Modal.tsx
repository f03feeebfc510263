import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type SyntheticEvent } from 'react';
import { focusOriginOf, returnFocus } from '../controls/focusReturn';
import { t } from '../texts';
import { IconClose } from '../controls/icons';
import '../controls/controls.css';
import './dialogs.css';

export type DialogTone = 'tehlike' | 'normal';

export interface ModalProps {
  /** Id of the title element that names the dialog. */
  titleId: string;
  /** The dialog's own close path (Escape calls it unless busy or ignored). */
  onClose: () => void;
  /** While busy, Escape is ignored. */
  busy?: boolean;
  /** "ignore": Escape never closes this dialog. */
  escape?: 'close' | 'ignore';
  className?: string;
  /** `data-pencere` of the dialog element. */
  pencere?: string;
  children: ReactNode;
}

/** Attribute that marks the element a dialog focuses when it opens. */
export const INITIAL_FOCUS = { 'data-ilk-odak': '' } as const;

/**
 * A native modal dialog: shown as modal when it mounts, closed when it unmounts.
 * Escape never closes it the browser's way; the dialog decides.
 */
export function Modal({ titleId, onClose, busy = false, escape = 'close', className, pencere, children }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);

  // Layout effect: the dialog must be open before anything inside it can take the focus.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const opener = focusOriginOf(document.activeElement);
    if (typeof dialog.showModal === 'function') {
      if (!dialog.open) dialog.showModal();
    } else {
      dialog.setAttribute('open', '');
    }
    const first = dialog.querySelector<HTMLElement>('[data-ilk-odak]');
    first?.focus();
    return () => {
      if (typeof dialog.close === 'function' && dialog.open) dialog.close();
      else dialog.removeAttribute('open');
      // Back to the element that had the focus when the dialog opened, or its row.
      const now = document.activeElement;
      if (!now || now === document.body || dialog.contains(now)) returnFocus(opener);
    };
  }, []);

  function onKeyDown(e: KeyboardEvent<HTMLDialogElement>) {
    if (e.key !== 'Escape') return;
    // Taking the key here keeps the browser from closing the dialog behind our back
    // and keeps window-level Escape handlers (the settings overlay) out of it.
    e.preventDefault();
    e.stopPropagation();
    if (!busy && escape === 'close') onClose();
  }

  // The browser's own cancel (Escape while the focus sits outside every control)
  // follows the same rule instead of closing the element under React's feet.
  function onCancel(e: SyntheticEvent<HTMLDialogElement>) {
    e.preventDefault();
    if (!busy && escape === 'close') onClose();
  }

  return (
    <dialog
      ref={ref}
      className={className ? `pm-pencere ${className}` : 'pm-pencere'}
      aria-labelledby={titleId}
      aria-busy={busy || undefined}
      data-pencere={pencere}
      onKeyDown={onKeyDown}
      onCancel={onCancel}
    >
      {children}
    </dialog>
  );
}

export interface DialogHeaderProps {
  titleId: string;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  tone?: DialogTone;
}

export function DialogHeader({ titleId, title, description, icon, tone = 'normal' }: DialogHeaderProps) {
  return (
    <div className="pencere-baslik" data-ton={tone}>
      {icon && (
        <span className="pencere-ikon" aria-hidden="true">
          {icon}
        </span>
      )}
      <div className="pencere-basliklar">
        <h2 id={titleId}>{title}</h2>
        {description && <p className="pencere-aciklama">{description}</p>}
      </div>
    </div>
  );
}

export function CloseButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  const label = t('modKapat');
  return (
    <button
      type="button"
      className="pm-ikon pencere-kapat"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      <IconClose size={18} />
    </button>
  );
}
