// Moderation notices the user has to acknowledge. The dialog lives exactly as
// long as the snapshot carries notices; "Got it" asks the core to mark them
// read and the next snapshot takes the dialog away.
import { useId } from 'react';
import { t, type TextKey } from '../texts';
import type { Notice } from '../codec';
import { coreApi } from '../core/coreApi';
import { IconWarning } from '../controls/icons';
import { DialogHeader, INITIAL_FOCUS, Modal } from '../dialogs/Modal';
import { useBusyAction } from '../dialogs/useBusyAction';
import './moderation.css';

const HEADINGS: Readonly<Record<string, TextKey>> = {
  content_removed: 'bld_content_removed',
  member_kicked: 'bld_member_kicked',
  member_banned: 'bld_member_banned',
  report_resolved: 'bld_report_resolved',
  profile_removed: 'bld_profile_removed',
  member_timed_out: 'bld_member_timed_out',
};

/** The heading of a notice kind; an unknown kind is shown as it came. */
export function noticeHeading(kind: string): string {
  return Object.prototype.hasOwnProperty.call(HEADINGS, kind) ? t(HEADINGS[kind] as TextKey) : kind;
}

const nothing = () => {};

export function NoticesDialog({ notices }: { notices: readonly Notice[] }) {
  const titleId = useId();
  // The snapshot that empties the list closes the dialog; a failure only goes to the console.
  const { busy, run } = useBusyAction(nothing);

  function acknowledge() {
    run(() =>
      coreApi.bildirimleriOkundu().catch((err: unknown) => {
        console.error('Bildirimler okundu olarak işaretlenemedi:', err);
      }),
    );
  }

  return (
    <Modal titleId={titleId} onClose={nothing} escape="ignore" busy={busy}>
      <DialogHeader titleId={titleId} title={t('bildirimBaslik')} icon={<IconWarning size={20} />} />
      <ul className="bildirim-listesi">
        {notices.map((notice, i) => (
          <li key={`${i}-${notice.id}`} className="bildirim">
            <h3 className="bildirim-tur">{noticeHeading(notice.kind)}</h3>
            {notice.created !== '' && <p className="bildirim-zaman">{notice.created}</p>}
            <p className="bildirim-metin">{notice.body}</p>
          </li>
        ))}
      </ul>
      <div className="pencere-eylemler">
        <button type="button" className="pm-birincil" disabled={busy} onClick={acknowledge} {...INITIAL_FOCUS}>
          {busy ? t('bekleniyor') : t('bildirimAnladim')}
        </button>
      </div>
    </Modal>
  );
}
