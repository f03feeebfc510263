// The chat column of the messages panel: connection strip, the active
// channel's messages, the own time-out notice, the warning line and the
// composer. It keeps no messages of its own; every change is a new snapshot.
import { memo, useCallback, useState } from 'react';
import type { StateMirror } from '../codec';
import { Logo } from '../controls/Logo';
import { t } from '../texts';
import { formatMoment } from '../texts/locale';
import { Composer } from './Composer';
import { MessageList, type ProfileOpener } from './MessageList';
import { useTimedOut, useWarning } from './timers';
import '../controls/controls.css';
import './messages.css';

/** The snapshot fields the column draws from. */
export const CHAT_FIELDS = [
  'activeChannelId', 'activeChannelTotal', 'isConnected', 'messages', 'myTimeoutUntilMs', 'warning', 'warningAtMs',
] as const;

export type ChatSnapshot = Pick<StateMirror, (typeof CHAT_FIELDS)[number]>;

export interface ChatColumnProps {
  readonly snapshot: ChatSnapshot;
  /** Hidden under the friends page; stays mounted so its state survives. */
  readonly hidden: boolean;
  readonly onOpenProfile: ProfileOpener;
}

/** Drawn again only when the connection changes, not for every message. */
const ConnectionStrip = memo(function ConnectionStrip({ connected }: { readonly connected: boolean }) {
  return (
    <div className="baglanti-seridi" data-durum={connected ? 'bagli' : 'koptu'} role="status" aria-live="polite">
      <Logo size={20} state={connected ? 'awake' : 'offline'} />
      <span>{connected ? t('baglantiGeldi') : t('baglantiKoptu')}</span>
    </div>
  );
});

export function ChatColumn({ snapshot, hidden, onOpenProfile }: ChatColumnProps) {
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());
  const [sendError, setSendError] = useState<string | null>(null);
  const warning = useWarning(snapshot.warning, snapshot.warningAtMs);
  const timedOut = useTimedOut(snapshot.myTimeoutUntilMs);
  const connected = snapshot.isConnected;
  const alert = warning ?? sendError;

  const reveal = useCallback((id: string) => setRevealed((set) => new Set(set).add(id)), []);

  return (
    <div className="panel-govde sohbet-sutunu" data-yuva="sohbet" hidden={hidden}>
      <ConnectionStrip connected={connected} />
      <MessageList
        key={snapshot.activeChannelId}
        channelId={snapshot.activeChannelId}
        messages={snapshot.messages}
        total={snapshot.activeChannelTotal}
        revealed={revealed}
        onReveal={reveal}
        onOpenProfile={onOpenProfile}
      />
      {timedOut && (
        <p className="kendi-zaman-asimim" role="status">
          {t('kendiZamanAsimim', { zaman: formatMoment(snapshot.myTimeoutUntilMs) })}
        </p>
      )}
      {alert !== null && (
        <p className="mesaj-uyarisi" role="alert">
          {alert}
        </p>
      )}
      <Composer connected={connected} timedOut={timedOut} onSendError={setSendError} />
    </div>
  );
}
