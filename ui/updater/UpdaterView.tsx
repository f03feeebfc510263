import { Fragment, useState, useSyncExternalStore } from 'react';
import { errorText } from '../core/errors';
import { ErrorDialog } from '../dialogs/GenericDialogs';
import { t } from '../texts';
import { updaterFlow, type UpdaterFlow } from './updater';
import '../controls/controls.css';
import './updater.css';

export interface UpdaterViewProps {
  readonly flow?: UpdaterFlow;
}

/** The installing overlay or the ready banner; nothing while there is no update. */
export function UpdaterView({ flow = updaterFlow }: UpdaterViewProps) {
  const state = useSyncExternalStore(flow.subscribe, flow.current, flow.current);
  const [error, setError] = useState<string | null>(null);

  const restart = () => {
    flow.installPending().catch((reason: unknown) => setError(errorText(reason)));
  };

  // The banner's failure is shown here rather than through the main shell's
  // dialog host, which is not mounted while the login screen shows.
  const dialog = error !== null && <ErrorDialog message={error} onClose={() => setError(null)} />;

  if (state.tur === 'kuruluyor') {
    return (
      <>
        <div className="guncelleme-ortu" role="status" aria-live="polite">
          <span>{withVersion(t('guncellemeKuruluyor'), state.surum)}</span>
          {state.yuzde !== null && <span className="guncelleme-yuzde">%{state.yuzde}</span>}
        </div>
        {dialog}
      </>
    );
  }
  if (state.tur === 'hazir') {
    return (
      <>
        <div className="guncelleme-seridi" role="status">
          <span>{t('guncellemeHazir', { surum: state.surum })}</span>
          <button type="button" className="pm-birincil" data-eylem="yeniden-baslat" onClick={restart}>
            {t('yenidenBaslat')}
          </button>
        </div>
        {dialog}
      </>
    );
  }
  return dialog || null;
}

/** The text with each "{surum}" replaced by the version in strong type. */
function withVersion(text: string, surum: string) {
  return text.split('{surum}').map((part, i) => (
    <Fragment key={i}>
      {i > 0 && <strong>{surum}</strong>}
      {part}
    </Fragment>
  ));
}
