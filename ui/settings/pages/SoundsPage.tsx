// Sound effects: on/off, their volume (applied at once) and a test effect.
import { useState } from 'react';
import { efektDuzeyi, efektDuzeyiYaz, efektler, efektlerYaz } from '../../prefs';
import { playTestEffect, reapplyEffectOutput } from '../../sounds';
import { t } from '../../texts';
import { PageSection, PercentField, SwitchRow } from './fields';

export function SoundsPage() {
  const [on, setOn] = useState(efektler);
  const [volume, setVolume] = useState(efektDuzeyi);

  return (
    <PageSection>
      <SwitchRow
        label={t('efektleriCal')}
        alan="efektler"
        checked={on}
        onChange={(next) => {
          efektlerYaz(next);
          setOn(next);
        }}
      />
      {/* Still works while effects are off, so the level can be set beforehand. */}
      <PercentField
        label={t('efektDuzeyi')}
        alan="efekt-duzeyi"
        value={volume}
        faded={!on}
        onChange={(next) => {
          efektDuzeyiYaz(next);
          setVolume(next);
          reapplyEffectOutput();
        }}
      />
      <div className="ayar-eylemleri">
        <button type="button" className="pm-hayalet" data-eylem="efekti-dene" onClick={playTestEffect}>
          {t('efektiDene')}
        </button>
      </div>
    </PageSection>
  );
}
