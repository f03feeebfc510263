// Desktop notifications: two switches, each change stored and handed to the
// core, which shows the notifications.
import { useState } from 'react';
import { coreApi } from '../../core/coreApi';
import { bildirim, bildirimIcerik, bildirimIcerikYaz, bildirimYaz } from '../../prefs';
import { t } from '../../texts';
import { PageSection, SwitchRow } from './fields';

export function NotificationsPage() {
  const [on, setOn] = useState(bildirim);
  const [content, setContent] = useState(bildirimIcerik);

  function send(acik: boolean, icerik: boolean) {
    // The core keeps its previous choice when this fails; nothing to show.
    coreApi.bildirimTercihi(acik, icerik, t('bildirimYeniMesaj')).catch(() => {});
  }

  return (
    <PageSection>
      <SwitchRow
        label={t('bildirimMasaustu')}
        alan="bildirim"
        checked={on}
        onChange={(next) => {
          bildirimYaz(next);
          setOn(next);
          send(next, content);
        }}
      />
      <SwitchRow
        label={t('bildirimIcerik')}
        alan="bildirim-icerik"
        checked={content}
        disabled={!on}
        onChange={(next) => {
          bildirimIcerikYaz(next);
          setContent(next);
          send(on, next);
        }}
      />
      <p className="ayar-aciklama">{t('bildirimAciklama')}</p>
    </PageSection>
  );
}
