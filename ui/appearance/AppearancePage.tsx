// The appearance page of the settings: every choice is stored and applied at once.

import { useId, useState, type CSSProperties } from 'react';
import { t } from '../texts';
import { ACCENTS, ACCENT_COLOURS, THEMES, type Tema } from './tokens';
import { BOYUTLAR, HAREKETLER, YOGUNLUKLAR, type Gorunum } from './engine';
import { changeAppearance, currentAppearance } from './appearance';
import '../controls/controls.css';
import './appearance-page.css';

// Fixed preview colours of the theme cards: background, chip, chip text.
const PREVIEWS: Record<Tema, { background: string; chip: string; chipText: string }> = {
  bataklik: { background: '#3e443c', chip: '#495041', chipText: '#e8eedd' },
  gece: { background: '#191c17', chip: '#23271f', chipText: '#e8eedd' },
  acik: { background: '#fafcf5', chip: '#e3ebd1', chipText: '#23281f' },
  sistem: {
    background: 'linear-gradient(135deg, #3e443c 50%, #fafcf5 50%)',
    chip: '#495041',
    chipText: '#e8eedd',
  },
};

export interface AppearancePageProps {
  /** Restores the default panel layout. */
  onResetLayout?: () => void;
}

export function AppearancePage({ onResetLayout }: AppearancePageProps) {
  const [record, setRecord] = useState<Gorunum>(currentAppearance);
  const ids = {
    tema: useId(),
    vurgu: useId(),
    boyut: useId(),
    yogunluk: useId(),
    hareket: useId(),
  };
  const change = (partial: Partial<Gorunum>) => setRecord(changeAppearance(partial));
  const accentDot = ACCENT_COLOURS[record.vurgu].main;

  return (
    <div className="gorunum-sayfasi">
      <h3 id={ids.tema} className="gorunum-baslik">
        {t('temaBaslik')}
      </h3>
      <div className="tema-kartlari" role="radiogroup" aria-labelledby={ids.tema}>
        {THEMES.map((tema) => {
          const p = PREVIEWS[tema];
          const checked = record.tema === tema;
          return (
            <label key={tema} className="tema-karti" data-secili={checked ? '' : undefined}>
              <input
                type="radio"
                name={ids.tema}
                value={tema}
                checked={checked}
                data-tema-secenek={tema}
                onChange={() => change({ tema })}
              />
              <span className="tema-onizleme" style={{ background: p.background }} aria-hidden="true">
                <span className="tema-cip" style={{ background: p.chip, color: p.chipText }}>
                  Aa
                </span>
                <span className="tema-nokta" style={{ background: accentDot }} />
              </span>
              <span className="tema-etiket">{t(`tema_${tema}`)}</span>
            </label>
          );
        })}
      </div>

      <h3 id={ids.vurgu} className="gorunum-baslik">
        {t('vurguBaslik')}
      </h3>
      <div className="vurgu-ornekleri" role="radiogroup" aria-labelledby={ids.vurgu}>
        {ACCENTS.map((vurgu) => {
          const label = t(`vurgu_${vurgu}`);
          return (
            <input
              key={vurgu}
              type="radio"
              className="vurgu-ornegi"
              name={ids.vurgu}
              value={vurgu}
              aria-label={label}
              title={label}
              data-vurgu={vurgu}
              checked={record.vurgu === vurgu}
              style={{ background: ACCENT_COLOURS[vurgu].main } as CSSProperties}
              onChange={() => change({ vurgu })}
            />
          );
        })}
      </div>

      <div className="gorunum-boyut">
        <label htmlFor={ids.boyut} className="gorunum-boyut-etiket">
          <span>{t('arayuzBoyutu')}</span>
          <span data-alan="boyut-deger">%{record.boyut}</span>
        </label>
        <input
          id={ids.boyut}
          type="range"
          data-alan="boyut"
          min={BOYUTLAR[0]}
          max={BOYUTLAR[BOYUTLAR.length - 1]}
          step={10}
          value={record.boyut}
          onChange={(e) => change({ boyut: Number(e.target.value) as Gorunum['boyut'] })}
        />
      </div>

      <h3 id={ids.yogunluk} className="gorunum-baslik">
        {t('yogunlukBaslik')}
      </h3>
      <Segmented
        name={ids.yogunluk}
        options={YOGUNLUKLAR}
        value={record.yogunluk}
        label={(v) => t(`yogunluk_${v}`)}
        onChange={(yogunluk) => change({ yogunluk })}
      />

      <h3 id={ids.hareket} className="gorunum-baslik">
        {t('hareketBaslik')}
      </h3>
      <Segmented
        name={ids.hareket}
        options={HAREKETLER}
        value={record.hareketAzalt}
        label={(v) => t(`hareket_${v}`)}
        onChange={(hareketAzalt) => change({ hareketAzalt })}
      />

      <button type="button" className="pm-hayalet gorunum-sifirla" onClick={() => onResetLayout?.()}>
        {t('yerlesimiSifirla')}
      </button>
    </div>
  );
}

function Segmented<T extends string>({
  name,
  options,
  value,
  label,
  onChange,
}: {
  name: string;
  options: readonly T[];
  value: T;
  label: (v: T) => string;
  onChange: (v: T) => void;
}) {
  return (
    <div className="gorunum-bolumlu" role="radiogroup" aria-labelledby={name}>
      {options.map((option) => (
        <label key={option} className="gorunum-secenek" data-secili={value === option ? '' : undefined}>
          <input
            type="radio"
            name={name}
            value={option}
            checked={value === option}
            onChange={() => onChange(option)}
          />
          {label(option)}
        </label>
      ))}
    </div>
  );
}
