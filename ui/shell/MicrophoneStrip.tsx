import { useState } from 'react';
import { mikrofonAyarlariniAc } from '../core/direct';
import { errorText } from '../core/errors';
import { dismissMicrophoneStrip, useMicrophoneStripShown } from '../state/microphone';
import { t } from '../texts';

export interface MicrophoneStripProps {
  /** Shows a failure of the settings opener (the common error dialog). */
  readonly onError?: (text: string) => void;
}

/** Shown while the voice engine reports that the microphone could not be opened. */
export function MicrophoneStrip({ onError }: MicrophoneStripProps) {
  const shown = useMicrophoneStripShown();
  const [busy, setBusy] = useState(false);
  if (!shown) return null;

  const openSettings = () => {
    setBusy(true);
    mikrofonAyarlariniAc()
      .catch((error: unknown) => {
        const text = errorText(error);
        if (onError) onError(text);
        else console.error('Mikrofon ayarları açılamadı:', error);
      })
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
