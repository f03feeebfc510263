// The fetched lists: bans, open reports and the audit log.
import { useRef, useState, type ReactNode } from 'react';
import { coreApi, type AuditEntry, type BanEntry, type ReportEntry } from '../../core/coreApi';
import { Avatar } from '../../dialogs/Avatar';
import { ConfirmDialog } from '../../dialogs/ConfirmDialog';
import { t } from '../../texts';
import { ListFrame, MetaLine, useListFocus, type ServerPageProps } from './common';
import { auditTarget, prefixedText, readAudit, readBans, readReports, shownTime } from './lists';
import { useServerList } from './useServerList';

export function BansPage(_: ServerPageProps) {
  const list = useServerList(coreApi.sunucuYasaklari, readBans);
  const [unbanning, setUnbanning] = useState<BanEntry | null>(null);
  const page = useRef<HTMLDivElement>(null);
  useListFocus(page, '.sunucu-liste-satiri');
  return (
    <div ref={page} className="sunucu-ayar-sayfasi" data-sunucu-sayfasi="yasaklar">
      <ListFrame items={list.items} error={list.error} empty={t('yasakYok')}>
        {(bans) =>
          bans.map((ban) => (
            <li key={ban.userId} className="sunucu-liste-satiri" data-kullanici={ban.userId}>
              <Avatar size={34} initial={ban.initial || '?'} src={ban.avatar} />
              <div className="sunucu-liste-metni">
                <span className="sunucu-liste-adi">{ban.username}</span>
                <MetaLine parts={[ban.reason || t('gerekceYok'), shownTime(ban.at)]} />
              </div>
              <button type="button" className="pm-hayalet sunucu-ayar-dugmesi" onClick={() => setUnbanning(ban)}>
                {t('yasagiKaldir')}
              </button>
            </li>
          ))
        }
      </ListFrame>
      {unbanning && (
        <ConfirmDialog
          title={t('yasagiKaldirBaslik', { ad: unbanning.username })}
          description={t('yasagiKaldirAciklama')}
          confirmText={t('yasagiKaldir')}
          reasonMode="yok"
          action={async () => {
            await coreApi.yasakKaldir(unbanning.userId);
            list.reload();
          }}
          onClose={() => setUnbanning(null)}
          pencere="yasak-kaldir"
        />
      )}
    </div>
  );
}

export function ReportsPage(_: ServerPageProps) {
  const list = useServerList(coreApi.sunucuSikayetleri, readReports);
  const [closing, setClosing] = useState<{ report: ReportEntry; actioned: boolean } | null>(null);
  const page = useRef<HTMLDivElement>(null);
  useListFocus(page, '.sunucu-liste-satiri');
  return (
    <div ref={page} className="sunucu-ayar-sayfasi" data-sunucu-sayfasi="sikayetler">
      <ListFrame items={list.items} error={list.error} empty={t('sikayetYok')}>
        {(reports) =>
          reports.map((report) => (
            <li key={report.id} className="sunucu-liste-satiri sikayet-satiri" data-sikayet={report.id}>
              <div className="sunucu-liste-metni">
                <span className="sunucu-liste-adi">{prefixedText('kat_', report.category) ?? report.category}</span>
                {report.excerpt !== '' && <q className="sikayet-alinti">{report.excerpt}</q>}
                {report.note !== '' && <span className="sikayet-notu">{report.note}</span>}
                <MetaLine parts={[report.author ? t('sikayetYazari', { ad: report.author }) : '', shownTime(report.at)]} />
              </div>
              <div className="sunucu-liste-eylemleri">
                <button
                  type="button"
                  className="pm-hayalet sunucu-ayar-dugmesi"
                  onClick={() => setClosing({ report, actioned: true })}
                >
                  {t('islemYapildi')}
                </button>
                <button
                  type="button"
                  className="pm-hayalet sunucu-ayar-dugmesi"
                  onClick={() => setClosing({ report, actioned: false })}
                >
                  {t('reddet')}
                </button>
              </div>
            </li>
          ))
        }
      </ListFrame>
      {closing && (
        <ConfirmDialog
          title={closing.actioned ? t('sikayetIslemBaslik') : t('sikayetRedBaslik')}
          description={t('sikayetKapatAciklama')}
          confirmText={closing.actioned ? t('islemYapildi') : t('reddet')}
          reasonMode="zorunlu"
          reasonLabel={t('kararGerekcesi')}
          action={async (resolution) => {
            await coreApi.sikayetKapat(closing.report.id, closing.actioned, resolution);
            list.reload();
          }}
          onClose={() => setClosing(null)}
          pencere="sikayet-kapat"
        />
      )}
    </div>
  );
}

export function AuditPage(_: ServerPageProps) {
  const list = useServerList(coreApi.denetimKaydi, readAudit);
  return (
    <div className="sunucu-ayar-sayfasi" data-sunucu-sayfasi="denetim">
      <ListFrame items={list.items} error={list.error} empty={t('denetimYok')}>
        {(entries) => entries.map((entry) => <AuditRow key={entry.id} entry={entry} />)}
      </ListFrame>
    </div>
  );
}

function AuditRow({ entry }: { entry: AuditEntry }) {
  const verb = prefixedText('den_', entry.action);
  const target = auditTarget(entry.action, entry.target);
  const parts: ReactNode[] = [<b key="kim">{entry.actor}</b>];
  if (verb !== null) parts.push(' ', verb);
  if (target !== '') parts.push(' ', <i key="hedef">{target}</i>);
  return (
    <li className="sunucu-liste-satiri denetim-satiri" data-eylem-kodu={entry.action}>
      <div className="sunucu-liste-metni">
        <span className="denetim-cumlesi">{parts}</span>
        <MetaLine parts={[entry.reason, shownTime(entry.at)]} />
      </div>
    </li>
  );
}
