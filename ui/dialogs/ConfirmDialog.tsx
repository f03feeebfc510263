import { useId, useState, type ReactNode } from 'react';
import { t } from '../texts';
import { IconWarning } from '../controls/icons';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal, type DialogTone } from './Modal';
import { useBusyAction } from './useBusyAction';
import { CountedTextArea } from './CountedTextArea';

/** "yok": no reason field; "istege": optional reason; "zorunlu": required reason. */
export type ReasonMode = 'yok' | 'istege' | 'zorunlu';

export const REASON_LIMIT = 500;

export interface ConfirmDialogProps {
  title: ReactNode;
  description?: ReactNode;
  confirmText: string;
  reasonMode: ReasonMode;
  /** Receives the trimmed reason ("" without a field); resolving closes the dialog. */
  action: (reason: string) => Promise<unknown>;
  reasonLabel?: string;
  /** Shown between the header and the reason field. */
  extra?: ReactNode;
  /** False keeps the confirm button disabled (typed confirmations). */
  ready?: boolean;
  icon?: ReactNode;
  tone?: DialogTone;
  onClose: () => void;
  pencere?: string;
}

/** A confirmation, optionally with a reason; opens with Cancel focused so Enter never confirms by accident. */
export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, description, confirmText, reasonMode, action, extra, onClose, pencere } = props;
  const ready = props.ready ?? true;
  const tone = props.tone ?? 'tehlike';
  const icon = props.icon ?? <IconWarning size={20} />;
  const titleId = useId();
  const [reason, setReason] = useState('');
  const { busy, error, run } = useBusyAction(onClose);
  const trimmed = reason.trim();
  const blocked = busy || !ready || (reasonMode === 'zorunlu' && trimmed === '');
  const label =
    props.reasonLabel ?? (reasonMode === 'zorunlu' ? t('modGerekceZorunlu') : t('modGerekceIstege'));

  function confirm() {
    if (blocked) return;
    run(() => action(reasonMode === 'yok' ? '' : trimmed));
  }

  return (
    <Modal titleId={titleId} onClose={onClose} busy={busy} pencere={pencere}>
      <CloseButton onClick={onClose} disabled={busy} />
      <DialogHeader titleId={titleId} title={title} description={description} icon={icon} tone={tone} />
      {extra}
      {reasonMode !== 'yok' && (
        <CountedTextArea label={label} value={reason} limit={REASON_LIMIT} disabled={busy} onChange={setReason} />
      )}
      {error !== null && (
        <p className="pencere-hata" role="alert">
          {error}
        </p>
      )}
      <div className="pencere-eylemler">
        <button type="button" className="pm-hayalet" disabled={busy} onClick={onClose} {...INITIAL_FOCUS}>
          {t('modVazgec')}
        </button>
        <button
          type="button"
          className="pm-birincil"
          data-tehlike=""
          disabled={blocked}
          onClick={confirm}
        >
          {busy ? t('bekleniyor') : confirmText}
        </button>
      </div>
    </Modal>
  );
}
