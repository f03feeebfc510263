// Choosing the screen-share quality before the share starts. A browser then opens its own
// picker; the desktop program shares the whole primary screen, and the dialog says so.
import { useId, useState } from 'react';
import { IconScreen } from '../../controls/icons';
import { showError } from '../../dialogs/DialogHost';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal } from '../../dialogs/Modal';
import { screenShareHasPicker } from '../../platform';
import { yayinKalitesi, yayinKalitesiYaz, type YayinKalitesi } from '../../prefs';
import { t, type TextKey } from '../../texts';
import { SCREEN_PRESETS } from '../screen';
import type { StageVideo } from '../sharing';

const CARDS: ReadonlyArray<{ preset: YayinKalitesi; name: TextKey; note: TextKey }> = [
  { preset: '720p60', name: 'kaliteAkici', note: 'kaliteAkiciNot' },
  { preset: '1080p30', name: 'kaliteNet', note: 'kaliteNetNot' },
];

const PICKER_TEXTS = { description: 'yayinBaslatAciklama', audio: 'oyunSesiIpucu', start: 'ekranSec' } as const;
const WHOLE_SCREEN_TEXTS = { description: 'yayinTumEkranAciklama', audio: 'oyunSesiTumEkranIpucu', start: 'paylasmayaBasla' } as const;

const valueText = (preset: YayinKalitesi) => {
  const p = SCREEN_PRESETS[preset];
  return `${p.yukseklik}p · ${p.kare} fps`;
};

export function ScreenDialog({ api, onClose }: { api: StageVideo; onClose: () => void }) {
  const titleId = useId();
  const [choice, setChoice] = useState<YayinKalitesi>(yayinKalitesi);
  const texts = screenShareHasPicker() ? PICKER_TEXTS : WHOLE_SCREEN_TEXTS;

  function start() {
    yayinKalitesiYaz(choice);
    onClose();
    // A cancelled picker answers false and shows nothing.
    api.startScreen().catch(showError);
  }

  return (
    <Modal titleId={titleId} onClose={onClose} pencere="yayin">
      <CloseButton onClick={onClose} />
      <DialogHeader titleId={titleId} title={t('yayinBaslatBaslik')} description={t(texts.description)} icon={<IconScreen size={20} />} />
      <fieldset className="tur-secimi" data-sayi={2}>
        <legend>{t('yayinKalitesi')}</legend>
        {CARDS.map((card) => (
          <label key={card.preset} className="tur-karti" data-secili={choice === card.preset ? '' : undefined}>
            <input
              type="radio"
              name="yayin-kalitesi"
              value={card.preset}
              checked={choice === card.preset}
              onChange={() => setChoice(card.preset)}
            />
            <span className="tur-ad">{t(card.name)}</span>
            <span className="yayin-deger">{valueText(card.preset)}</span>
            <span className="tur-not">{t(card.note)}</span>
          </label>
        ))}
      </fieldset>
      <div className="pencere-not yayin-ipucu">
        <strong>{t('oyunSesiBaslik')}</strong>
        <p>{t(texts.audio)}</p>
      </div>
      <div className="pencere-eylemler">
        <button type="button" className="pm-hayalet" onClick={onClose}>
          {t('modVazgec')}
        </button>
        <button type="button" className="pm-birincil" data-eylem="ekran-sec" onClick={start} {...INITIAL_FOCUS}>
          {t(texts.start)}
        </button>
      </div>
    </Modal>
  );
}
