import { useId, useState, type FormEvent, type ReactNode } from 'react';
import { t } from '../texts';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal } from './Modal';
import { useBusyAction } from './useBusyAction';

export interface ActionDialogProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  fieldLabel: string;
  /** Most characters the field takes. */
  limit: number;
  confirmText: string;
  /** Receives the trimmed text; resolving closes the dialog, rejecting shows the error. */
  action: (text: string) => Promise<unknown>;
  /** Shown under the field. */
  extra?: ReactNode;
  initialText?: string;
  onClose: () => void;
  /** `data-pencere` of the dialog. */
  pencere?: string;
}

/** A dialog with one text field and one action. */
export function ActionDialog(props: ActionDialogProps) {
  const { title, description, icon, fieldLabel, limit, confirmText, action, extra, onClose, pencere } = props;
  const titleId = useId();
  const [text, setText] = useState(props.initialText ?? '');
  const { busy, error, run } = useBusyAction(onClose);
  const trimmed = text.trim();

  function submit(e?: FormEvent) {
    e?.preventDefault();
    if (trimmed === '' || busy) return;
    run(() => action(trimmed));
  }

  return (
    <Modal titleId={titleId} onClose={onClose} busy={busy} pencere={pencere}>
      <CloseButton onClick={onClose} disabled={busy} />
      <DialogHeader titleId={titleId} title={title} description={description} icon={icon} />
      <form className="pencere-form" onSubmit={submit} noValidate>
        <DialogField label={fieldLabel} value={text} limit={limit} error={error} onChange={setText} />
        {extra}
        <div className="pencere-eylemler">
          <button type="button" className="pm-hayalet" disabled={busy} onClick={onClose}>
            {t('modVazgec')}
          </button>
          <button type="submit" className="pm-birincil" disabled={busy || trimmed === ''}>
            {busy ? t('bekleniyor') : confirmText}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** The one text field of a dialog: label, input (focused on open) and the error under it. */
export function DialogField(props: {
  label: string;
  value: string;
  limit: number;
  error: string | null;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <>
      <label className="pencere-alan" htmlFor={id}>
        {props.label}
      </label>
      <input
        id={id}
        className="pm-girdi pencere-girdi"
        value={props.value}
        maxLength={props.limit}
        autoComplete="off"
        onChange={(e) => props.onChange(e.target.value)}
        {...INITIAL_FOCUS}
      />
      {props.error !== null && (
        <p className="pencere-hata" role="alert">
          {props.error}
        </p>
      )}
    </>
  );
}
