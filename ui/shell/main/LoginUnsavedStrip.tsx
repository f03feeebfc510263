import type { StateMirror } from '../../codec';
import { useSnapshotSelector } from '../../state/store';
import { t } from '../../texts';

const loginUnsavedOf = (snapshot: StateMirror | null) => snapshot?.loginUnsaved ?? false;
const tokenKeysProblemOf = (snapshot: StateMirror | null) => snapshot?.tokenKeysProblem ?? '';

/**
 * Says that the login will not be remembered, above every view of the shell,
 * for as long as the core holds the login in memory only, and why: a key
 * file that cannot be written (named, as the core names it) keeps every login
 * from being saved; without that the save itself failed, most likely on a
 * full disk.
 */
export function LoginUnsavedStrip() {
  const unsaved = useSnapshotSelector(loginUnsavedOf);
  const keyProblem = useSnapshotSelector(tokenKeysProblemOf);
  if (!unsaved) return null;
  return (
    <p className="giris-uyarisi" role="status" data-giris-uyarisi="">
      {keyProblem ? t('anahtarYazilamiyor', { neden: keyProblem }) : t('uyariGirisKaydedilemedi')}
    </p>
  );
}
