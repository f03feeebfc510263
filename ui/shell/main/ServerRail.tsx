// The column of round buttons left of the work area: home, create and join,
// one button per server, settings at the bottom.
import { memo } from 'react';
import type { ServerItem } from '../../codec';
import { IconLink, IconPlus, IconSettings } from '../../controls/icons';
import { Logo } from '../../controls/Logo';
import { openContextMenu } from '../../dialogs/ContextMenu';
import { openDialog } from '../../dialogs/DialogHost';
import { imageAddress } from '../../platform';
import { useSnapshotFields } from '../../state/store';
import { isolated, t } from '../../texts';
import { goHome, selectServer } from './commands';
import { serverMenu } from './menus';
import { badgeCount } from './rows';

const flag = (on: boolean) => (on ? '' : undefined);

export function CountBadge({ n }: { n: number }) {
  return (
    <span className="sayi-rozeti" aria-label={t('okunmamisSayisi', { n })}>
      {badgeCount(n)}
    </span>
  );
}

export interface ServerRailProps {
  readonly onSettings: () => void;
}

const RAIL_FIELDS = ['homeActive', 'dmUnread', 'servers'] as const;

export function ServerRail({ onSettings }: ServerRailProps) {
  const snapshot = useSnapshotFields(RAIL_FIELDS);
  const home = snapshot.homeActive;
  return (
    <nav className="sunucu-rayi">
      <button
        type="button"
        className="pm-balon ray-dugmesi ana-dugme"
        title={t('anaSayfa')}
        aria-pressed={home}
        data-secili={flag(home)}
        onClick={goHome}
      >
        <Logo size={22} state="awake" />
        {snapshot.dmUnread > 0 && <CountBadge n={snapshot.dmUnread} />}
      </button>
      <hr className="ray-ayirici" />
      <button
        type="button"
        className="pm-balon ray-dugmesi"
        data-eylem="sunucu-kur"
        title={t('yeniSunucuKur')}
        aria-label={t('yeniSunucuKur')}
        onClick={() => openDialog('sunucu')}
      >
        <IconPlus size={20} />
      </button>
      <button
        type="button"
        className="pm-balon ray-dugmesi"
        data-eylem="davetle-katil"
        title={t('davetleKatil')}
        aria-label={t('davetleKatil')}
        onClick={() => openDialog('katil')}
      >
        <IconLink size={20} />
      </button>
      {snapshot.servers.map((server) => (
        <ServerButton key={server.id} server={server} selected={!home && server.isActive} />
      ))}
      <button
        type="button"
        className="pm-balon ray-dugmesi ayar-dugmesi"
        data-eylem="ayarlar"
        title={t('ayarlar')}
        aria-label={t('ayarlar')}
        onClick={onSettings}
      >
        <IconSettings size={20} />
      </button>
    </nav>
  );
}

const ServerButton = memo(function ServerButton({ server, selected }: { server: ServerItem; selected: boolean }) {
  return (
    <div className="sunucu-sarmal" data-secili={flag(selected)} data-okunmamis={flag(server.unread && !selected)}>
      <button
        type="button"
        className="pm-balon ray-dugmesi sunucu-dugmesi"
        title={`${isolated(server.name)} — ${t('nKanal', { n: server.channelCount })}`}
        aria-label={server.name}
        data-sunucu={server.id}
        data-secili={flag(selected)}
        data-simge={flag(server.icon !== '')}
        data-sessiz={flag(server.muted)}
        onClick={() => selectServer(server.id)}
        onContextMenu={(e) => openContextMenu(e, serverMenu(server))}
      >
        {server.icon ? <img src={imageAddress(server.icon)} alt="" draggable={false} /> : server.initial}
      </button>
    </div>
  );
});
