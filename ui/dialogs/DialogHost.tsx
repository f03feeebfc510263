// The one host of the everyday dialogs. The main shell mounts it once; any
// module opens a dialog through `openDialog` or reports a failure through
// `showError`.

import { Fragment, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  CreateChannelDialog,
  EditDialog,
  ErrorDialog,
  InviteDialog,
  SimpleActionDialog,
  VoiceSwitchDialog,
} from './GenericDialogs';
import { serverBaseUrl } from '../config';
import { errorText } from '../core/errors';

export interface NamedTarget {
  readonly id: string;
  readonly ad: string;
}

export type DialogRequest =
  | 'sunucu'
  | 'katil'
  | 'arkadas'
  | 'kanal'
  | 'davet'
  | 'discord'
  | { sesGecisi: { eskiAd?: string | null; yeniAd: string; gec: () => void } }
  | { kategoriyeKanal: NamedTarget }
  | { kategoriDuzenle: NamedTarget }
  | { kanalDuzenle: NamedTarget }
  | { hata: string };

type Opener = (request: unknown) => void;
let registered: Opener | null = null;

/** Opens a dialog (replacing the current one); does nothing while no host is mounted. */
export function openDialog(request: DialogRequest): void {
  registered?.(request);
}

/** Opens the error dialog with the error's display text. */
export function showError(error: unknown): void {
  registered?.({ hata: errorText(error) });
}

export interface DialogHostProps {
  /** The server base URL the commands carry (the configured one by default). */
  baseUrl?: string;
  /** Renders the Discord import dialog for the request "discord". */
  renderDiscord?: (close: () => void) => ReactNode;
}

function has<K extends string>(o: object, key: K): o is Record<K, unknown> {
  return key in o;
}

export function DialogHost({ baseUrl = serverBaseUrl(), renderDiscord }: DialogHostProps) {
  // Each request gets its own number, so a replaced dialog starts afresh and a
  // late close from it cannot close its successor.
  const [current, setCurrent] = useState<{ request: unknown; n: number } | null>(null);
  const counter = useRef(0);

  useEffect(() => {
    const opener: Opener = (request) => {
      counter.current += 1;
      setCurrent({ request, n: counter.current });
    };
    registered = opener;
    return () => {
      if (registered === opener) registered = null;
    };
  }, []);

  const closeRequest = useCallback((n: number) => {
    setCurrent((c) => (c && c.n === n ? null : c));
  }, []);

  if (!current) return null;
  const { request, n } = current;
  const close = () => closeRequest(n);
  const replace = (next: DialogRequest) => {
    counter.current += 1;
    setCurrent({ request: next, n: counter.current });
  };
  return <Fragment key={n}>{renderRequest(request, baseUrl, close, renderDiscord, replace)}</Fragment>;
}

function renderRequest(
  request: unknown,
  baseUrl: string,
  close: () => void,
  renderDiscord: DialogHostProps['renderDiscord'],
  replace: (next: DialogRequest) => void,
): ReactNode {
  if (typeof request === 'string') {
    switch (request) {
      case 'sunucu':
      case 'katil':
      case 'arkadas':
        return (
          <SimpleActionDialog kind={request} baseUrl={baseUrl} onClose={close} onDiscord={() => replace('discord')} />
        );
      case 'kanal':
        return <CreateChannelDialog baseUrl={baseUrl} category={null} onClose={close} />;
      case 'davet':
        return <InviteDialog baseUrl={baseUrl} onClose={close} />;
      case 'discord':
        return renderDiscord ? renderDiscord(close) : null;
      default:
        return null;
    }
  }
  if (request === null || typeof request !== 'object') return null;
  if (has(request, 'sesGecisi')) {
    const s = request.sesGecisi as { eskiAd?: string | null; yeniAd: string; gec: () => void };
    return <VoiceSwitchDialog oldName={s.eskiAd || null} newName={s.yeniAd} proceed={s.gec} onClose={close} />;
  }
  if (has(request, 'kategoriyeKanal')) {
    return (
      <CreateChannelDialog baseUrl={baseUrl} category={request.kategoriyeKanal as NamedTarget} onClose={close} />
    );
  }
  if (has(request, 'kategoriDuzenle')) {
    const c = request.kategoriDuzenle as NamedTarget;
    return <EditDialog target="kategori" id={c.id} name={c.ad} onClose={close} />;
  }
  if (has(request, 'kanalDuzenle')) {
    const c = request.kanalDuzenle as NamedTarget;
    return <EditDialog target="kanal" id={c.id} name={c.ad} onClose={close} />;
  }
  // Any other object is an error request.
  const message = has(request, 'hata') && typeof request.hata === 'string' ? request.hata : errorText(request);
  return <ErrorDialog message={message} onClose={close} />;
}
