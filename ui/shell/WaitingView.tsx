import type { ReactNode } from 'react';
import { t } from '../texts';
import { WaitingLogo } from './slots';

/** Shown until the first snapshot arrives. */
export function WaitingView({ logo = <WaitingLogo /> }: { logo?: ReactNode }) {
  return (
    <div className="bekleme-gorunumu" role="status" data-bekleme>
      {logo}
      <span>{t('baslatiliyor')}</span>
    </div>
  );
}
