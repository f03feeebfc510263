// General page: the icon, the name and, for the owner, deleting the server.
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import type { ServerItem } from '../../codec';
import { coreApi } from '../../core/coreApi';
import { errorText } from '../../core/errors';
import { Cropper, IMAGE_TYPES, type Raster } from '../../cropper';
import { ConfirmDialog } from '../../dialogs/ConfirmDialog';
import { closeSettings } from '../../layout';
import { imageAddress } from '../../platform';
import { t } from '../../texts';
import { activeServer, ErrorLine, useMounted, type ServerPageProps } from './common';
import { typedNameMatches } from './confirmName';

export const SERVER_NAME_LIMIT = 64;

export function GeneralPage({ snapshot, closeOverlay = closeSettings, raster }: ServerPageProps) {
  const server = activeServer(snapshot);
  if (!server) return null;
  return <General server={server} closeOverlay={closeOverlay} raster={raster} />;
}

function General({
  server,
  closeOverlay,
  raster,
}: {
  server: ServerItem;
  closeOverlay: () => void;
  raster: Raster | undefined;
}) {
  const mounted = useMounted();
  const nameId = useId();
  const nameRef = useRef<HTMLInputElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const saveRef = useRef<HTMLButtonElement>(null);
  // Set when Save itself sends the name: the button is disabled once the name is saved.
  const savedFromButton = useRef(false);
  const [name, setName] = useState(server.name);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<File | null>(null);
  const [deleting, setDeleting] = useState(false);

  // A rename from elsewhere reaches the field, unless the user is typing in it.
  useEffect(() => {
    if (document.activeElement !== nameRef.current) setName(server.name);
  }, [server.name]);

  function report(action: Promise<unknown>, success: string | null) {
    action.then(
      () => {
        if (!mounted()) return;
        setError(null);
        setStatus(success);
      },
      (err: unknown) => {
        if (!mounted()) return;
        setError(errorText(err));
        setStatus(null);
      },
    );
  }

  const trimmed = name.trim();
  const canSave = trimmed !== '' && trimmed !== server.name;

  // A disabled Save can hold no focus: the focus it had goes to the field, not to the page.
  useLayoutEffect(() => {
    if (canSave || !savedFromButton.current) return;
    savedFromButton.current = false;
    const focused = document.activeElement;
    if (focused === saveRef.current || focused === null || focused === document.body) nameRef.current?.focus();
  }, [canSave]);

  function saveName(e?: FormEvent) {
    e?.preventDefault();
    if (!canSave) return;
    savedFromButton.current = document.activeElement === saveRef.current;
    report(coreApi.sunucuAdiYaz(trimmed), t('kaydedildi'));
  }

  function pick(input: HTMLInputElement) {
    const file = input.files?.[0] ?? null;
    // Cleared at once, so choosing the same file again still counts as a choice.
    input.value = '';
    if (file) setPending(file);
  }

  return (
    <div className="sunucu-ayar-sayfasi" data-sunucu-sayfasi="genel">
      <section className="sunucu-ayar-bolumu">
        <div className="sunucu-simge-satiri">
          <span className="sunucu-simge-onizleme" data-bos={server.icon ? undefined : ''} aria-hidden="true">
            {server.icon ? <img src={imageAddress(server.icon)} alt="" draggable={false} /> : server.initial || '?'}
          </span>
          <button type="button" className="pm-hayalet sunucu-ayar-dugmesi" onClick={() => fileRef.current?.click()}>
            {t('simgeYukle')}
          </button>
          {server.icon && (
            <button
              type="button"
              className="pm-hayalet sunucu-ayar-dugmesi"
              onClick={() => report(coreApi.sunucuSimgesiKaldir(), null)}
            >
              {t('simgeKaldir')}
            </button>
          )}
          <input
            ref={fileRef}
            type="file"
            accept={IMAGE_TYPES}
            hidden
            data-alan="simge-dosyasi"
            onChange={(e) => pick(e.currentTarget)}
          />
        </div>
        <form className="sunucu-ayar-alani" onSubmit={saveName} noValidate>
          <label htmlFor={nameId}>{t('sunucuAdi')}</label>
          <div className="sunucu-ayar-satiri">
            <input
              ref={nameRef}
              id={nameId}
              className="pm-girdi sunucu-ayar-girdi"
              data-alan="sunucu-adi"
              maxLength={SERVER_NAME_LIMIT}
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setStatus(null);
              }}
            />
            <button ref={saveRef} type="submit" className="pm-birincil sunucu-ayar-dugmesi" disabled={!canSave}>
              {t('sunucuAdiKaydet')}
            </button>
          </div>
        </form>
        {status !== null && (
          <p className="sunucu-ayar-durum" role="status">
            {status}
          </p>
        )}
        <ErrorLine text={error} />
      </section>
      {server.isOwner && (
        <section className="sunucu-ayar-bolumu sunucu-tehlike">
          <h3 className="sunucu-ayar-baslik">{t('tehlikeliBolge')}</h3>
          <p className="sunucu-ayar-aciklama">{t('sunucuSilAciklama')}</p>
          <button type="button" className="pencere-tehlike-metin" onClick={() => setDeleting(true)}>
            {t('sunucuSil')}
          </button>
        </section>
      )}
      {deleting && (
        <DeleteServerDialog name={server.name} closeOverlay={closeOverlay} onClose={() => setDeleting(false)} />
      )}
      {pending && (
        <Cropper
          file={pending}
          kind="avatar"
          raster={raster}
          onDone={(png) => {
            setPending(null);
            report(coreApi.sunucuSimgesiYukle(png), null);
          }}
          onCancel={() => setPending(null)}
          onError={(text) => {
            setError(text);
            setStatus(null);
          }}
        />
      )}
    </div>
  );
}

/**
 * Deleting asks for the server's exact name. Once the typed text reads as the
 * name, the name itself goes with the command: the server compares it with
 * its own, direction controls included.
 */
function DeleteServerDialog(props: { name: string; closeOverlay: () => void; onClose: () => void }) {
  const fieldId = useId();
  // The dialog is mounted afresh on every opening, so closing it forgets the typed text.
  const [typed, setTyped] = useState('');
  return (
    <ConfirmDialog
      title={t('sunucuSil')}
      description={t('sunucuSilAciklama')}
      confirmText={t('sunucuSilOnay')}
      reasonMode="yok"
      ready={typedNameMatches(typed, props.name)}
      action={async () => {
        await coreApi.sunucuSil(props.name.trim());
        props.closeOverlay();
      }}
      extra={
        <div className="pencere-gerekce">
          <label className="pencere-alan" htmlFor={fieldId}>
            {t('sunucuSilOnayEtiketi', { ad: props.name })}
          </label>
          <input
            id={fieldId}
            className="pm-girdi pencere-girdi"
            data-alan="sunucu-sil-onay"
            autoComplete="off"
            spellCheck={false}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
        </div>
      }
      onClose={props.onClose}
      pencere="sunucu-sil"
    />
  );
}
