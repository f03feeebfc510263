// The Discord import entry of the profile page: shown only once the core says
// the bridge is available; opens the import through the dialog host.
import { useEffect, useState } from 'react';
import { coreApi } from '../../core/coreApi';
import { openDiscordImport } from '../../discord';
import { t } from '../../texts';

export function DiscordEntry() {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    coreApi.discordDurum().then(
      (on) => {
        if (live) setAvailable(on === true);
      },
      // Unknown counts as unavailable.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!available) return null;
  return (
    <div className="profil-dugmeleri">
      <button type="button" className="pm-hayalet" data-eylem="discord-ac" onClick={openDiscordImport}>
        {t('discordAktar')}
      </button>
    </div>
  );
}
