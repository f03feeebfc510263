// Reporting a message to the server's moderators or a profile to the team:
// a category, an optional note, then a thank-you that stays until closed.
import { useEffect, useId, useRef, useState } from 'react';
import { t } from '../texts';
import { coreApi } from '../core/coreApi';
import { serverCodeOf } from '../core/errors';
import { IconFlag } from '../controls/icons';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal } from '../dialogs/Modal';
import { useBusyAction } from '../dialogs/useBusyAction';
import { CountedTextArea } from '../dialogs/CountedTextArea';
import {
  NOTE_LIMIT,
  REPORT_CATEGORIES,
  orNull,
  type MessageRequest,
  type ReportCategory,
  type UserRequest,
} from './requests';
import './moderation.css';

export type ReportRequest = Extract<MessageRequest | UserRequest, { kind: 'bildir' | 'profil' }>;

/** The server's code for a report that was already made. */
const ALREADY_REPORTED = 'conflict';

function send(request: ReportRequest, category: ReportCategory, note: string | null): Promise<void> {
  const sent =
    request.kind === 'bildir'
      ? coreApi.mesajBildir(request.channelId, request.message.id, category, note)
      : coreApi.profilBildir(request.userId, category, note);
  return sent.catch((err: unknown) => {
    throw serverCodeOf(err) === ALREADY_REPORTED ? t('modZatenBildirdin') : err;
  });
}

export function ReportDialog({ request, onClose }: { request: ReportRequest; onClose: () => void }) {
  const titleId = useId();
  const groupName = useId();
  const [received, setReceived] = useState(false);
  const [category, setCategory] = useState<ReportCategory | null>(null);
  const [note, setNote] = useState('');
  const { busy: sending, error, run } = useBusyAction(() => setReceived(true));
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (received) closeRef.current?.focus();
  }, [received]);

  const title = request.kind === 'bildir' ? t('modBildirMesajBaslik') : t('modBildirProfilBaslik', { ad: request.ad });
  const description = request.kind === 'bildir' ? t('modBildirMesajAciklama') : t('modBildirProfilAciklama');

  function submit() {
    if (received || sending || category === null) return;
    run(() => send(request, category, orNull(note.trim())));
  }

  if (received) {
    return (
      <Modal titleId={titleId} onClose={onClose}>
        <DialogHeader titleId={titleId} title={title} icon={<IconFlag size={20} />} />
        <p className="mod-alindi" role="status">
          {t('modAlindi')}
        </p>
        <div className="pencere-eylemler">
          <button ref={closeRef} type="button" className="pm-birincil" onClick={onClose}>
            {t('modKapat')}
          </button>
        </div>
      </Modal>
    );
  }

  return (
    <Modal titleId={titleId} onClose={onClose} busy={sending}>
      <CloseButton onClick={onClose} disabled={sending} />
      <DialogHeader titleId={titleId} title={title} description={description} icon={<IconFlag size={20} />} />
      <fieldset className="mod-kategoriler" disabled={sending}>
        <legend className="pencere-alan">{t('modKategori')}</legend>
        {REPORT_CATEGORIES.map((value, i) => (
          <label key={value} className="mod-kategori" data-secili={category === value ? '' : undefined}>
            <input
              type="radio"
              name={groupName}
              value={value}
              checked={category === value}
              onChange={() => setCategory(value)}
              {...(i === 0 ? INITIAL_FOCUS : {})}
            />
            <span>{t(`kat_${value}`)}</span>
          </label>
        ))}
      </fieldset>
      <CountedTextArea label={t('modNot')} value={note} limit={NOTE_LIMIT} disabled={sending} onChange={setNote} />
      {error !== null && (
        <p className="pencere-hata" role="alert">
          {error}
        </p>
      )}
      <div className="pencere-eylemler">
        <button type="button" className="pm-hayalet" disabled={sending} onClick={onClose}>
          {t('modVazgec')}
        </button>
        <button type="button" className="pm-birincil" disabled={sending || category === null} onClick={submit}>
          {sending ? t('bekleniyor') : t('modGonder')}
        </button>
      </div>
    </Modal>
  );
}
