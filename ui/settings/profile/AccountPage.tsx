// The account page: blocked users with unblocking, log out, and account deletion
// behind a password confirmation.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import type { StateMirror } from '../../codec';
import { coreApi, type BlockedUser } from '../../core/coreApi';
import { hesabiSil } from '../../core/direct';
import { IconLogout } from '../../controls/icons';
import { useFocusAfterRemoval } from '../../controls/useFocusAfterRemoval';
import { ConfirmDialog } from '../../dialogs/ConfirmDialog';
import { yerlesim } from '../../layout';
import { t } from '../../texts';
import { deletionFailureText } from './delete-failure';
import './profile.css';

const closeOverlay = () => yerlesim.closeSettings();

/** The list as the core built it; a failed load or an answer that is no list shows nobody. */
async function loadBlocked(): Promise<BlockedUser[]> {
  try {
    const list = await coreApi.engellenenler();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function BlockedList() {
  // null while the first load is under way: nothing is listed then.
  const [list, setList] = useState<BlockedUser[] | null>(null);
  const mounted = useRef(true);
  const section = useRef<HTMLElement>(null);
  // The unblocked user's row goes away with the focused button.
  useFocusAfterRemoval(section, '.hesap-engelli', () => section.current?.querySelector<HTMLElement>('.hesap-bos') ?? null);

  const reload = useCallback(() => {
    void loadBlocked().then((next) => {
      if (mounted.current) setList(next);
    });
  }, []);

  useEffect(() => {
    mounted.current = true;
    reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  function unblock(userId: string) {
    // A refused unblock leaves the list as it is.
    coreApi.engelle(userId, false).then(reload, () => undefined);
  }

  return (
    <section ref={section} className="ayar-bolumu hesap-engellenenler">
      <h3 className="hesap-basligi">{t('engellenenler')}</h3>
      {list !== null && list.length === 0 && <p className="ayar-aciklama hesap-bos">{t('engellenenYok')}</p>}
      <ul className="hesap-listesi" data-liste="engellenenler">
        {(list ?? []).map((entry) => (
          <li key={entry.userId} className="hesap-engelli" data-engelli-id={entry.userId}>
            <span className="hesap-ad">{entry.username}</span>
            <button
              type="button"
              className="pm-hayalet"
              data-eylem="engel-kaldir"
              onClick={() => unblock(entry.userId)}
            >
              {t('engelKaldir')}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function DeleteAccountDialog({ onClose }: { readonly onClose: () => void }) {
  const fieldId = useId();
  // Lives with the dialog, so closing it forgets the password.
  const [password, setPassword] = useState('');

  async function remove() {
    try {
      await hesabiSil(password);
    } catch (err) {
      // The dialog shows the thrown text (after the core-message translation) and stays open.
      throw deletionFailureText(err);
    }
    closeOverlay();
  }

  return (
    <ConfirmDialog
      title={t('hesapSilBaslik')}
      description={t('hesapSilAciklama')}
      confirmText={t('hesapSilOnay')}
      reasonMode="yok"
      tone="tehlike"
      ready={password !== ''}
      action={remove}
      onClose={onClose}
      pencere="hesap-sil"
      extra={
        <div className="pencere-gerekce">
          <label className="pencere-alan" htmlFor={fieldId}>
            {t('hesapSilParola')}
          </label>
          <input
            id={fieldId}
            type="password"
            autoComplete="current-password"
            className="pm-girdi pencere-girdi"
            data-alan="hesap-sil-parola"
            value={password}
            onChange={(e) => setPassword(e.currentTarget.value)}
          />
        </div>
      }
    />
  );
}

export interface AccountPageProps {
  readonly snapshot: Pick<StateMirror, 'username'>;
}

export function AccountPage({ snapshot }: AccountPageProps) {
  const [deleting, setDeleting] = useState(false);

  function logout() {
    closeOverlay();
    coreApi.logout().catch((err: unknown) => console.warn('Cikis istegi gonderilemedi:', err));
  }

  return (
    <div className="hesap-sayfasi" data-sayfa="hesap">
      <BlockedList />
      <section className="ayar-bolumu">
        <div className="ayar-satiri hesap-satiri">
          <span className="hesap-ad">{snapshot.username}</span>
          <button type="button" className="pm-hayalet hesap-cikis" data-eylem="cikis-yap" onClick={logout}>
            <IconLogout size={16} aria-hidden="true" />
            {t('cikisYap')}
          </button>
        </div>
        <div className="ayar-satiri hesap-silme">
          <span className="hesap-silme-metni">{t('hesapSilAciklamaKisa')}</span>
          <button
            type="button"
            className="pm-hayalet"
            data-tehlike=""
            data-eylem="hesap-sil"
            onClick={() => setDeleting(true)}
          >
            {t('hesapSil')}
          </button>
        </div>
      </section>
      {deleting && <DeleteAccountDialog onClose={() => setDeleting(false)} />}
    </div>
  );
}
