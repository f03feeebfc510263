// What the delete dialog shows for a refused account deletion.
import { parseKodMesaj } from '../../core/errors';
import { rejectionText } from '../../platform/bridge';
import { t } from '../../texts';

/**
 * The text for a failed `hesabi_sil`, before the core-message translation: the
 * known codes get their own texts, anything else shows the message or the raw failure.
 */
export function deletionFailureText(error: unknown): string {
  const raw = rejectionText(error);
  const { kod, mesaj } = parseKodMesaj(error) ?? { kod: '', mesaj: '' };
  if (kod === 'wrong_password') return t('hesapSilParolaHatali');
  if (kod === 'owns_servers') {
    // The server names follow the message's first ": "; later colons belong to the names.
    const cut = mesaj.indexOf(': ');
    return t('hesapSilSahip', { sunucular: cut >= 0 ? mesaj.slice(cut + 2) : mesaj });
  }
  return mesaj || raw;
}
