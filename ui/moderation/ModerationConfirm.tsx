// The moderation actions that are a confirmation with an optional reason:
// delete a message, block, kick, ban, time out, lift a time-out, transfer
// ownership. Each sends one command; the core decides who may do what.
import { useId, useState, type ReactNode } from 'react';
import { t } from '../texts';
import { coreApi } from '../core/coreApi';
import { IconBan, IconClock, IconCrown, IconLogout, IconTrash } from '../controls/icons';
import { ConfirmDialog, type ReasonMode } from '../dialogs/ConfirmDialog';
import type { DialogTone } from '../dialogs/Modal';
import { DURATIONS, orNull, type Duration, type MessageRequest, type UserRequest } from './requests';
import './moderation.css';

export type ConfirmRequest = Exclude<MessageRequest | UserRequest, { kind: 'bildir' | 'profil' }>;

interface ConfirmSpec {
  title: string;
  description: string;
  confirmText: string;
  reasonMode: ReasonMode;
  icon: ReactNode;
  tone?: DialogTone;
  action: (reason: string) => Promise<unknown>;
}

function confirmSpec(request: Exclude<ConfirmRequest, { kind: 'zaman' }>): ConfirmSpec {
  switch (request.kind) {
    case 'sil': {
      const { channelId, message } = request;
      return {
        title: t('modSilBaslik'),
        description: t('modSilAciklama'),
        confirmText: t('modSil'),
        reasonMode: message.deleteNeedsReason ? 'istege' : 'yok',
        icon: <IconTrash size={20} />,
        action: (reason) => coreApi.mesajSil(channelId, message.id, orNull(reason)),
      };
    }
    case 'engelle':
      return {
        title: t('engelleBaslik', { ad: request.ad }),
        description: t('engelleAciklama'),
        confirmText: t('engelle'),
        reasonMode: 'yok',
        icon: <IconBan size={20} />,
        action: () => coreApi.engelle(request.userId, true),
      };
    case 'at':
      return {
        title: t('modAtBaslik', { ad: request.ad }),
        description: t('modAtAciklama'),
        confirmText: t('modAt'),
        reasonMode: 'istege',
        icon: <IconLogout size={20} />,
        action: (reason) => coreApi.uyeAt(request.userId, orNull(reason)),
      };
    case 'yasakla':
      return {
        title: t('modYasaklaBaslik', { ad: request.ad }),
        description: t('modYasaklaAciklama'),
        confirmText: t('modYasakla'),
        reasonMode: 'istege',
        icon: <IconBan size={20} />,
        action: (reason) => coreApi.uyeYasakla(request.userId, orNull(reason)),
      };
    case 'zamanKaldir':
      return {
        title: t('modZamanAsimiKaldirBaslik', { ad: request.ad }),
        description: t('modZamanAsimiKaldirAciklama'),
        confirmText: t('modZamanAsimiKaldir'),
        reasonMode: 'yok',
        icon: <IconClock size={20} />,
        tone: 'normal',
        action: () => coreApi.uyeZamanAsimiKaldir(request.userId),
      };
    case 'devret':
      return {
        title: t('modSahiplikBaslik', { ad: request.ad }),
        description: t('modSahiplikAciklama', { ad: request.ad }),
        confirmText: t('modSahiplikDevret'),
        reasonMode: 'yok',
        icon: <IconCrown size={20} />,
        action: () => coreApi.sahiplikDevret(request.userId),
      };
  }
}

export interface ModerationConfirmProps {
  request: ConfirmRequest;
  /** The host's time-out length, kept from one time-out dialog to the next. */
  duration: Duration;
  onDuration: (duration: Duration) => void;
  onClose: () => void;
}

export function ModerationConfirm({ request, duration, onDuration, onClose }: ModerationConfirmProps) {
  if (request.kind === 'zaman') {
    return (
      <TimeoutDialog request={request} duration={duration} onDuration={onDuration} onClose={onClose} />
    );
  }
  const { action, ...spec } = confirmSpec(request);
  return <ConfirmDialog {...spec} action={action} onClose={onClose} />;
}

function TimeoutDialog({
  request,
  duration,
  onDuration,
  onClose,
}: Omit<ModerationConfirmProps, 'request'> & { request: Extract<ConfirmRequest, { kind: 'zaman' }> }) {
  // The length goes out with the command, so it stays fixed until the answer.
  const [sending, setSending] = useState(false);
  const action = async (reason: string) => {
    setSending(true);
    try {
      await coreApi.uyeZamanAsimi(request.userId, duration, orNull(reason));
    } finally {
      setSending(false);
    }
  };
  return (
    <ConfirmDialog
      title={t('modZamanAsimiBaslik', { ad: request.ad })}
      description={t('modZamanAsimiAciklama')}
      confirmText={t('modZamanAsimi')}
      reasonMode="istege"
      icon={<IconClock size={20} />}
      extra={<DurationSelect value={duration} onChange={onDuration} disabled={sending} />}
      action={action}
      onClose={onClose}
    />
  );
}

function DurationSelect({
  value,
  onChange,
  disabled,
}: {
  value: Duration;
  onChange: (duration: Duration) => void;
  disabled: boolean;
}) {
  const id = useId();
  return (
    <div className="pencere-form mod-sure">
      <label className="pencere-alan" htmlFor={id}>
        {t('modSure')}
      </label>
      <select
        id={id}
        className="pm-girdi pencere-girdi"
        data-alan="sure"
        value={value}
        disabled={disabled}
        onChange={(e) => {
          const chosen = DURATIONS.find((d) => String(d) === e.target.value);
          if (chosen !== undefined) onChange(chosen);
        }}
      >
        {DURATIONS.map((seconds) => (
          <option key={seconds} value={seconds}>
            {t(`sure_${seconds}`)}
          </option>
        ))}
      </select>
    </div>
  );
}
