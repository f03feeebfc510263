import { useState } from 'react';
import { mikrofonAyarlariniAc } from '../core/direct';
import { showError } from '../dialogs/DialogHost';
import { dismissMicrophoneStrip, useMicrophoneStripShown } from '../state/microphone';
import { t } from '../texts';

/** Shown while the voice engine reports that the microphone could not be opened. */
export function MicrophoneStrip() {
  const shown = useMicrophoneStripShown();
  const [busy, setBusy] = useState(false);
  if (!shown) return null;

  const openSettings = () => {
    setBusy(true);
    mikrofonAyarlariniAc()
      .catch(showError)
      .finally(() => setBusy(false));
  };

  return (
    <div className="mikrofon-seridi" role="alert" data-mikrofon-seridi>
      <span>{t('mikrofonAcilamadi')}</span>
      <button type="button" className="pm-birincil" onClick={openSettings} disabled={busy}>
        {t('mikrofonAyariniAc')}
      </button>
      <button
        type="button"
        className="pm-hayalet"
        aria-label={t('kapat')}
        title={t('kapat')}
        onClick={dismissMicrophoneStrip}
      >
        ×
      </button>
    </div>
  );
}
