// The Discord import entry of the profile page: shown only once the core says
// the bridge is available; opens the import through the dialog host.
import { openDiscordImport } from '../../discord';
import { useDiscordAvailable } from '../../discord/availability';
import { t } from '../../texts';

export function DiscordEntry() {
  const available = useDiscordAvailable();
  if (!available) return null;
  return (
    <div className="profil-dugmeleri">
      <button type="button" className="pm-hayalet" data-eylem="discord-ac" onClick={openDiscordImport}>
        {t('discordAktar')}
      </button>
    </div>
  );
}
