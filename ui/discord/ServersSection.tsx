// The Discord servers the user manages: add the bot where it is missing,
// otherwise import the server into a new one here and join it.

import { useEffect, useRef, useState } from 'react';
import { coreApi } from '../core/coreApi';
import { t } from '../texts';
import {
  failureText,
  importMessage,
  readChannels,
  readImportResult,
  type DiscordChannel,
  type DiscordServer,
  type ImportResult,
} from './replies';

/** One server's import, kept while its form is closed and reopened. */
interface ImportState {
  readonly busy: boolean;
  readonly error: string | null;
  readonly message: string | null;
}

const IDLE: ImportState = { busy: false, error: null, message: null };

export interface ServersSectionProps {
  token: string;
  servers: readonly DiscordServer[];
  baseUrl: string;
  refreshing: boolean;
  onRefresh: () => void;
  /** "Go to server": the dialog closes. */
  onDone: () => void;
}

export function ServersSection({ token, servers, baseUrl, refreshing, onRefresh, onDone }: ServersSectionProps) {
  const [open, setOpen] = useState<string | null>(null);
  const [imports, setImports] = useState<Record<string, ImportState>>({});
  const running = useRef(new Set<string>());
  // Imported but not yet joined: a retry joins this one instead of importing again.
  const imported = useRef(new Map<string, ImportResult>());
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  function update(id: string, next: ImportState) {
    if (mounted.current) setImports((all) => ({ ...all, [id]: next }));
  }

  function startImport(id: string, announceIn: string | null) {
    if (running.current.has(id)) return;
    running.current.add(id);
    update(id, { busy: true, error: null, message: null });
    (async () => {
      let done = imported.current.get(id);
      if (!done) {
        done = readImportResult(await coreApi.discordSunucu(token, id, announceIn));
        imported.current.set(id, done);
      }
      await coreApi.joinInvite(baseUrl, done.davet);
      imported.current.delete(id);
      return done;
    })()
      .then(
        (done) => update(id, { busy: false, error: null, message: importMessage(done) }),
        (err: unknown) => update(id, { busy: false, error: failureText(err), message: null }),
      )
      .finally(() => running.current.delete(id));
  }

  function addBot(server: DiscordServer) {
    // The core refuses anything but a Discord page; nothing to tell the user then.
    if (server.botEkle !== '') coreApi.discordSayfasiAc(server.botEkle).catch(() => undefined);
  }

  return (
    <section className="discord-bolum" aria-labelledby="discord-sunucu-baslik">
      <h3 id="discord-sunucu-baslik">{t('discordSunucuBaslik')}</h3>
      {servers.length === 0 ? (
        <p className="discord-bos">{t('discordSunucuYok')}</p>
      ) : (
        <ul className="discord-sunucular">
          {servers.map((server) => (
            <li key={server.id} data-discord-sunucu={server.id}>
              <div className="discord-sunucu">
                <ServerIcon server={server} />
                <span className="discord-sunucu-ad" title={server.ad}>
                  {server.ad}
                </span>
                {server.botVar ? (
                  <button
                    type="button"
                    className="pm-hayalet"
                    data-eylem="aktar-sec"
                    data-secili={open === server.id ? '' : undefined}
                    aria-expanded={open === server.id}
                    onClick={() => setOpen((o) => (o === server.id ? null : server.id))}
                  >
                    {t('discordAktarSec')}
                  </button>
                ) : (
                  <button
                    type="button"
                    className="pm-hayalet"
                    data-eylem="bot-ekle"
                    title={t('discordBotEkleIpucu')}
                    onClick={() => addBot(server)}
                  >
                    {t('discordBotEkle')}
                  </button>
                )}
              </div>
              {server.botVar && open === server.id && (
                <ImportForm
                  token={token}
                  serverId={server.id}
                  state={imports[server.id] ?? IDLE}
                  onStart={(announceIn) => startImport(server.id, announceIn)}
                  onDone={onDone}
                />
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="discord-satir">
        <button type="button" className="pm-hayalet" data-eylem="yenile" disabled={refreshing} onClick={onRefresh}>
          {t('discordYenile')}
        </button>
      </div>
    </section>
  );
}

function ServerIcon({ server }: { server: DiscordServer }) {
  if (server.simge !== '') return <img className="discord-simge" src={server.simge} alt="" />;
  const first = Array.from(server.ad)[0] ?? '';
  return (
    <span className="discord-simge discord-harf" aria-hidden="true">
      {first.toLocaleUpperCase()}
    </span>
  );
}

function ImportForm({
  token,
  serverId,
  state,
  onStart,
  onDone,
}: {
  token: string;
  serverId: string;
  state: ImportState;
  onStart: (announceIn: string | null) => void;
  onDone: () => void;
}) {
  const [channels, setChannels] = useState<readonly DiscordChannel[]>([]);
  const [listError, setListError] = useState<string | null>(null);
  const [announceIn, setAnnounceIn] = useState('');

  // One request per opening, even when effects run twice in development.
  const request = useRef<Promise<DiscordChannel[]> | null>(null);
  useEffect(() => {
    let live = true;
    if (!request.current) request.current = coreApi.discordKanallari(token, serverId).then(readChannels);
    request.current.then(
      (list) => {
        if (live) setChannels(list);
      },
      (err: unknown) => {
        if (live) setListError(failureText(err));
      },
    );
    return () => {
      live = false;
    };
  }, [token, serverId]);

  if (state.message !== null) {
    return (
      <div className="discord-form">
        <p className="discord-tamam" role="status" data-discord="aktarildi">
          {state.message}
        </p>
        <div className="discord-satir">
          <button type="button" className="pm-birincil" onClick={onDone}>
            {t('discordSunucuyaGit')}
          </button>
        </div>
      </div>
    );
  }

  const error = state.error ?? listError;
  return (
    <div className="discord-form">
      <p className="discord-metin">{t('discordAktarimAciklama')}</p>
      <label className="pencere-alan">
        {t('discordDuyuruKanali')}
        <select
          className="pm-girdi pencere-girdi"
          data-alan="duyuru"
          value={announceIn}
          disabled={state.busy}
          onChange={(e) => setAnnounceIn(e.target.value)}
        >
          <option value="">{t('discordDuyuruYok')}</option>
          {channels.map((c) => (
            <option key={c.id} value={c.id}>
              {`#${c.ad}`}
            </option>
          ))}
        </select>
      </label>
      <div className="discord-satir">
        <button
          type="button"
          className="pm-birincil"
          data-eylem="aktar"
          disabled={state.busy}
          onClick={() => {
            setListError(null);
            onStart(announceIn === '' ? null : announceIn);
          }}
        >
          {state.busy ? t('discordAktariliyor') : t('discordAktarBaslat')}
        </button>
      </div>
      {error !== null && (
        <p className="pencere-hata" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
