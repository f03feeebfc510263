// The Discord import: link the account in the browser (the core opens the
// page), wait for the link by polling, then copy the profile and import the
// servers the user manages. Every step is a core command; nothing here talks
// to Discord.

import { useEffect, useRef, useState } from 'react';
import { coreApi } from '../core/coreApi';
import { serverBaseUrl } from '../config';
import { IconLink } from '../controls/icons';
import { openDialog } from '../dialogs/DialogHost';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal } from '../dialogs/Modal';
import { t } from '../texts';
import { failureText, readLinkReply, readLinkToken, type LinkResult } from './replies';
import { ProfileSection } from './ProfileSection';
import { ServersSection } from './ServersSection';
import './discord.css';

export const POLL_INTERVAL_MS = 2000;
export const POLL_LIMIT_MS = 600_000;

const TITLE_ID = 'discord-baslik';

export interface DiscordDialogProps {
  onClose: () => void;
  /** The server base URL the invite is joined on (the configured one by default). */
  baseUrl?: string;
}

export function DiscordDialog({ onClose, baseUrl = serverBaseUrl() }: DiscordDialogProps) {
  const [token, setToken] = useState<string | null>(null);
  const [result, setResult] = useState<LinkResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [refreshing, setRefreshing] = useState(false);

  // Answers arrive after renders; these say what they still apply to.
  const tokenRef = useRef<string | null>(null);
  const readyRef = useRef(false);
  const busyRef = useRef(false);
  const refreshingRef = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  function keepResult(next: LinkResult) {
    readyRef.current = true;
    setResult(next);
  }

  // Back to the first view with the reason shown.
  function dropToken(message: string) {
    tokenRef.current = null;
    readyRef.current = false;
    setToken(null);
    setResult(null);
    setError(message);
  }

  function connect() {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    coreApi
      .discordBaglan()
      .then(readLinkToken)
      .then(
        (durum) => {
          if (!mounted.current) return;
          tokenRef.current = durum;
          readyRef.current = false;
          setResult(null);
          setToken(durum);
        },
        (err: unknown) => {
          if (mounted.current) setError(failureText(err));
        },
      )
      .finally(() => {
        busyRef.current = false;
        if (mounted.current) setBusy(false);
      });
  }

  // Polls may overlap; an answer only counts for the token it was sent with.
  function onPollAnswer(sent: string, value: unknown) {
    if (!mounted.current || tokenRef.current !== sent) return;
    let reply;
    try {
      reply = readLinkReply(value);
    } catch (err) {
      onPollFailure(sent, err);
      return;
    }
    // A poll sent before the link finished (or before a refresh) is older than the result held.
    if (readyRef.current) return;
    switch (reply.kind) {
      case 'bekliyor':
        return;
      case 'iptal':
        dropToken(t('discordIptal'));
        return;
      case 'hata':
        dropToken(t('discordBaglanamadi'));
        return;
      case 'hazir':
        keepResult(reply.result);
    }
  }

  function onPollFailure(sent: string, err: unknown) {
    // A late failure must not throw away a link that has already finished.
    if (!mounted.current || tokenRef.current !== sent || readyRef.current) return;
    dropToken(failureText(err));
  }

  const ready = result !== null;
  useEffect(() => {
    if (token === null || ready) return undefined;
    const started = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - started > POLL_LIMIT_MS) {
        clearInterval(timer);
        dropToken(t('discordZamanAsimi'));
        return;
      }
      coreApi.discordSonuc(token).then(
        (value) => onPollAnswer(token, value),
        (err: unknown) => onPollFailure(token, err),
      );
    }, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
    // The handlers read refs only; polling restarts only for a new token or a lost result.
  }, [token, ready]);

  function refresh() {
    const sent = tokenRef.current;
    if (sent === null || refreshingRef.current) return;
    refreshingRef.current = true;
    setRefreshing(true);
    coreApi
      .discordSonuc(sent)
      .then((value) => {
        const reply = readLinkReply(value);
        if (mounted.current && tokenRef.current === sent && reply.kind === 'hazir') keepResult(reply.result);
      })
      .catch((err: unknown) => {
        if (mounted.current) setError(failureText(err));
      })
      .finally(() => {
        refreshingRef.current = false;
        if (mounted.current) setRefreshing(false);
      });
  }

  let view;
  if (result !== null && token !== null) {
    view = (
      <>
        {result.profil && <ProfileSection token={token} profile={result.profil} />}
        {result.sunucular && (
          <ServersSection
            token={token}
            servers={result.sunucular}
            baseUrl={baseUrl}
            refreshing={refreshing}
            onRefresh={refresh}
            onDone={onClose}
          />
        )}
        <div className="pencere-eylemler">
          <button type="button" className="pm-hayalet" onClick={onClose}>
            {t('modKapat')}
          </button>
        </div>
      </>
    );
  } else if (token !== null) {
    view = (
      <>
        <p className="discord-metin" data-discord="bekliyor">
          {t('discordTarayicida')}
        </p>
        <div className="pencere-eylemler">
          <button type="button" className="pm-hayalet" onClick={onClose}>
            {t('modVazgec')}
          </button>
        </div>
      </>
    );
  } else {
    view = (
      <>
        <p className="discord-metin">{t('discordAciklama')}</p>
        <ul className="discord-maddeler">
          <li>{t('discordMaddeProfil')}</li>
          <li>{t('discordMaddeSunucu')}</li>
          <li>{t('discordMaddeYok')}</li>
        </ul>
        <div className="pencere-eylemler">
          <button type="button" className="pm-hayalet" onClick={onClose}>
            {t('modVazgec')}
          </button>
          <button
            type="button"
            className="pm-birincil discord-baglan"
            data-eylem="discord-baglan"
            disabled={busy}
            onClick={connect}
            {...INITIAL_FOCUS}
          >
            {busy ? t('bekleniyor') : t('discordBaglan')}
          </button>
        </div>
      </>
    );
  }

  return (
    <Modal titleId={TITLE_ID} onClose={onClose} className="mod-pencere islem-pencere discord-pencere">
      <CloseButton onClick={onClose} />
      <DialogHeader titleId={TITLE_ID} title={t('discordAktar')} icon={<IconLink size={20} />} />
      {view}
      {error !== null && (
        <p className="pencere-hata" role="alert">
          {error}
        </p>
      )}
    </Modal>
  );
}

/** Opens the Discord import through the dialog host (replacing any open dialog). */
export function openDiscordImport(): void {
  openDialog('discord');
}

/** For the dialog host's `renderDiscord`. */
export function renderDiscordDialog(close: () => void) {
  return <DiscordDialog onClose={close} />;
}
