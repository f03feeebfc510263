import type { StateMirror } from '../../codec';
import { useSnapshotSelector } from '../../state/store';
import { t } from '../../texts';

const loginUnsavedOf = (snapshot: StateMirror | null) => snapshot?.loginUnsaved ?? false;

/**
 * Says that the login will not be remembered, above every view of the shell,
 * for as long as the core holds the login in memory only.
 */
export function LoginUnsavedStrip() {
  const unsaved = useSnapshotSelector(loginUnsavedOf);
  if (!unsaved) return null;
  return (
    <p className="giris-uyarisi" role="status" data-giris-uyarisi="">
      {t('uyariGirisKaydedilemedi')}
    </p>
  );
}
