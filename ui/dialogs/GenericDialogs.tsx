// The everyday dialogs that the dialog host opens.

import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { t, type TextKey } from '../texts';
import { coreApi } from '../core/coreApi';
import {
  IconCopy,
  IconEdit,
  IconFolder,
  IconHash,
  IconLink,
  IconPlus,
  IconSpeaker,
  IconUserPlus,
  IconWarning,
} from '../controls/icons';
import { ActionDialog, DialogField } from './ActionDialog';
import { CloseButton, DialogHeader, INITIAL_FOCUS, Modal } from './Modal';
import { errorText } from '../core/errors';
import { useBusyAction } from './useBusyAction';
import { useDiscordAvailable } from '../discord/availability';

export type ActionKind = 'sunucu' | 'katil' | 'arkadas';

/** Create server, join with invite, add friend. */
export function SimpleActionDialog({
  kind,
  baseUrl,
  onClose,
  onDiscord,
}: {
  kind: ActionKind;
  baseUrl: string;
  onClose: () => void;
  /** Replaces the dialog by the Discord import (create-server dialog only). */
  onDiscord: () => void;
}) {
  switch (kind) {
    case 'sunucu':
      return (
        <ActionDialog
          title={t('yeniSunucuKur')}
          description={t('sunucuKurAciklama')}
          icon={<IconPlus size={20} />}
          fieldLabel={t('sunucuAdiSor')}
          limit={64}
          confirmText={t('kur')}
          action={(name) => coreApi.createServer(baseUrl, name)}
          extra={<DiscordImportButton onOpen={onDiscord} />}
          onClose={onClose}
        />
      );
    case 'katil':
      return (
        <ActionDialog
          title={t('davetleKatil')}
          description={t('katilAciklama')}
          icon={<IconLink size={20} />}
          fieldLabel={t('davetKoduSor')}
          limit={64}
          confirmText={t('katil')}
          action={(code) => coreApi.joinInvite(baseUrl, code)}
          onClose={onClose}
        />
      );
    case 'arkadas':
      return (
        <ActionDialog
          title={t('arkadasEkle')}
          description={t('arkadasEkleAciklama')}
          icon={<IconUserPlus size={20} />}
          fieldLabel={t('kullaniciAdiSor')}
          limit={32}
          confirmText={t('istekGonder')}
          action={(username) => coreApi.friendAdd(baseUrl, username)}
          onClose={onClose}
        />
      );
  }
}

/** Shown under the server-name field while the Discord bridge is available. */
function DiscordImportButton({ onOpen }: { onOpen: () => void }) {
  const available = useDiscordAvailable();
  if (!available) return null;
  return (
    <button type="button" className="pm-hayalet pencere-discord" data-eylem="discord-ac" onClick={onOpen}>
      {t('discordAktar')}
    </button>
  );
}

type ChannelType = 'text' | 'voice' | 'category';

const TYPE_CARDS: Record<ChannelType, { name: TextKey; note: TextKey; icon: ReactNode }> = {
  text: { name: 'metinKanali', note: 'turNotMetin', icon: <IconHash size={18} /> },
  voice: { name: 'sesKanali', note: 'turNotSes', icon: <IconSpeaker size={18} /> },
  category: { name: 'kategori', note: 'turNotKategori', icon: <IconFolder size={18} /> },
};

/** Create a channel or a category; bound to a category it offers channels only. */
export function CreateChannelDialog({
  baseUrl,
  category,
  onClose,
}: {
  baseUrl: string;
  category: { id: string; ad: string } | null;
  onClose: () => void;
}) {
  const [type, setType] = useState<ChannelType>('text');
  const groupName = useId();
  const types: ChannelType[] = category ? ['text', 'voice'] : ['text', 'voice', 'category'];
  const isCategory = type === 'category';

  const choice = (
    <>
      {category && <p className="pencere-not">{t('kategoriyeEklenecek', { ad: category.ad })}</p>}
      <fieldset className="tur-secimi" data-sayi={types.length}>
        <legend>{category ? t('kanalTuru') : t('tur')}</legend>
        {types.map((kind) => {
          const card = TYPE_CARDS[kind];
          return (
            <label key={kind} className="tur-karti" data-secili={type === kind ? '' : undefined}>
              <input
                type="radio"
                name={groupName}
                value={kind}
                checked={type === kind}
                onChange={() => setType(kind)}
              />
              <span className="tur-ikon" aria-hidden="true">
                {card.icon}
              </span>
              <span className="tur-ad">{t(card.name)}</span>
              <span className="tur-not">{t(card.note)}</span>
            </label>
          );
        })}
      </fieldset>
    </>
  );

  return (
    <ActionDialog
      title={isCategory ? t('kategoriAc') : t('kanalAc')}
      icon={isCategory ? <IconFolder size={20} /> : <IconHash size={20} />}
      fieldLabel={isCategory ? t('kategoriAdiSor') : t('kanalAdiSor')}
      limit={48}
      confirmText={t('olustur')}
      action={(name) =>
        isCategory
          ? coreApi.kategoriAc(name)
          : coreApi.addChannel(baseUrl, name, type === 'voice' ? 'voice' : 'text', category ? category.id : null)
      }
      extra={choice}
      onClose={onClose}
    />
  );
}

/** Rename or delete a category or a channel. */
export function EditDialog({
  target,
  id,
  name,
  onClose,
}: {
  target: 'kategori' | 'kanal';
  id: string;
  name: string;
  onClose: () => void;
}) {
  const titleId = useId();
  const [text, setText] = useState(name);
  const [confirming, setConfirming] = useState(false);
  const { busy, error, run } = useBusyAction(onClose);
  const isCategory = target === 'kategori';
  // The button pressed to ask or to cancel goes away with the row it sits in, so the
  // focus moves to the row that takes its place: the safe answer, or the delete button.
  const keepAnswerRef = useRef<HTMLButtonElement>(null);
  const deleteRef = useRef<HTMLButtonElement>(null);
  const confirmingChanged = useRef(false);
  useEffect(() => {
    if (!confirmingChanged.current) return;
    confirmingChanged.current = false;
    (confirming ? keepAnswerRef : deleteRef).current?.focus();
  }, [confirming]);
  function setConfirmingAndFocus(next: boolean) {
    confirmingChanged.current = true;
    setConfirming(next);
  }
  const trimmed = text.trim();
  const deleteLabel = isCategory ? t('kategoriSil') : t('kanalSil');

  function save(e?: { preventDefault(): void }) {
    e?.preventDefault();
    if (trimmed === '' || busy) return;
    if (trimmed === name) {
      onClose();
      return;
    }
    run(() => (isCategory ? coreApi.kategoriAdi(id, trimmed) : coreApi.kanalAdi(id, trimmed)));
  }

  function remove() {
    run(() => (isCategory ? coreApi.kategoriSil(id) : coreApi.kanalSil(id)));
  }

  return (
    <Modal titleId={titleId} onClose={onClose} busy={busy} pencere="kategori">
      <CloseButton onClick={onClose} disabled={busy} />
      <DialogHeader
        titleId={titleId}
        title={isCategory ? t('kategoriDuzenle') : t('kanalDuzenle')}
        icon={<IconEdit size={20} />}
      />
      <form className="pencere-form" onSubmit={save} noValidate>
        <DialogField
          label={isCategory ? t('kategoriAdiSor') : t('kanalAdiSor')}
          value={text}
          limit={48}
          error={error}
          onChange={setText}
        />
        {confirming ? (
          <div className="pencere-sil-onay" role="group" aria-label={deleteLabel}>
            <p>{isCategory ? t('kategoriSilAciklama') : t('kanalSilAciklama')}</p>
            <div className="pencere-eylemler">
              <button
                ref={keepAnswerRef}
                type="button"
                className="pm-hayalet"
                disabled={busy}
                onClick={() => setConfirmingAndFocus(false)}
              >
                {t('modVazgec')}
              </button>
              <button type="button" className="pm-birincil" data-tehlike="" disabled={busy} onClick={remove}>
                {busy ? t('bekleniyor') : isCategory ? t('kategoriSilOnay') : t('kanalSilOnay')}
              </button>
            </div>
          </div>
        ) : (
          <div className="pencere-eylemler">
            <button
              ref={deleteRef}
              type="button"
              className="pencere-tehlike-metin"
              disabled={busy}
              onClick={() => setConfirmingAndFocus(true)}
            >
              {deleteLabel}
            </button>
            <span className="pencere-bosluk" />
            <button type="button" className="pm-hayalet" disabled={busy} onClick={onClose}>
              {t('modVazgec')}
            </button>
            <button type="submit" className="pm-birincil" disabled={busy || trimmed === ''}>
              {busy ? t('bekleniyor') : t('sunucuAdiKaydet')}
            </button>
          </div>
        )}
      </form>
    </Modal>
  );
}

/** Makes an invite code once and offers to copy it. */
export function InviteDialog({ baseUrl, onClose }: { baseUrl: string; onClose: () => void }) {
  const titleId = useId();
  const [code, setCode] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const request = useRef<Promise<string> | null>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const copyRef = useRef<HTMLButtonElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    // One request for the dialog's life, even when effects run twice in development.
    let live = true;
    if (!request.current) request.current = coreApi.makeInvite(baseUrl);
    request.current.then(
      (value) => {
        if (live) setCode(value);
      },
      (err: unknown) => {
        if (live) setFailure(errorText(err));
      },
    );
    return () => {
      live = false;
    };
  }, [baseUrl]);

  useEffect(() => {
    if (code !== null) copyRef.current?.focus();
  }, [code]);
  useEffect(() => {
    if (failure !== null) closeRef.current?.focus();
  }, [failure]);

  function copy() {
    if (code === null) return;
    // The code is selected for the user to copy, and they are told why.
    const selectField = () => {
      fieldRef.current?.select();
      setCopyFailed(true);
    };
    try {
      navigator.clipboard.writeText(code).then(() => {
        setCopied(true);
        setCopyFailed(false);
      }, selectField);
    } catch {
      selectField();
    }
  }

  const shareText = t('davetKoduPaylas');
  return (
    <Modal titleId={titleId} onClose={onClose}>
      <CloseButton onClick={onClose} />
      <DialogHeader titleId={titleId} title={t('davetBaslik')} description={shareText} icon={<IconLink size={20} />} />
      {failure !== null ? (
        <p className="pencere-hata" role="alert">
          {failure}
        </p>
      ) : (
        <div className="davet-satiri">
          <input
            ref={fieldRef}
            className="pm-girdi pencere-girdi davet-kodu"
            readOnly
            aria-label={t('davetBaslik')}
            value={code ?? t('bekleniyor')}
            onClick={(e) => e.currentTarget.select()}
          />
          <button
            ref={copyRef}
            type="button"
            className="pm-birincil"
            disabled={code === null}
            data-kopyalandi={copied ? '' : undefined}
            onClick={copy}
          >
            <IconCopy size={16} />
            {copied ? t('kopyalandi') : t('kopyala')}
          </button>
        </div>
      )}
      {failure === null && copyFailed && (
        <p className="pencere-not" role="status">
          {t('kopyalanamadi')}
        </p>
      )}
      <div className="pencere-eylemler">
        <button ref={closeRef} type="button" className="pm-hayalet" onClick={onClose}>
          {t('modKapat')}
        </button>
      </div>
    </Modal>
  );
}

/** The common error display. */
export function ErrorDialog({ message, onClose }: { message: string; onClose: () => void }) {
  const titleId = useId();
  return (
    <Modal titleId={titleId} onClose={onClose}>
      <DialogHeader titleId={titleId} title={t('islemHatasi')} icon={<IconWarning size={20} />} tone="tehlike" />
      <p className="pencere-mesaj" role="alert">
        {message}
      </p>
      <div className="pencere-eylemler">
        <button type="button" className="pm-hayalet" onClick={onClose} {...INITIAL_FOCUS}>
          {t('modKapat')}
        </button>
      </div>
    </Modal>
  );
}

/** Asks before leaving one voice room for another. */
export function VoiceSwitchDialog({
  oldName,
  newName,
  proceed,
  onClose,
}: {
  oldName: string | null;
  newName: string;
  proceed: () => void;
  onClose: () => void;
}) {
  const titleId = useId();
  const description = oldName
    ? t('sesGecisAciklama', { eski: oldName, yeni: newName })
    : t('sesGecisAciklamaAdsiz', { yeni: newName });
  return (
    <Modal titleId={titleId} onClose={onClose}>
      <CloseButton onClick={onClose} />
      <DialogHeader
        titleId={titleId}
        title={t('sesGecisBaslik')}
        description={description}
        icon={<IconSpeaker size={20} />}
      />
      <div className="pencere-eylemler">
        <button type="button" className="pm-hayalet" onClick={onClose} {...INITIAL_FOCUS}>
          {t('modVazgec')}
        </button>
        <button
          type="button"
          className="pm-birincil"
          onClick={() => {
            onClose();
            proceed();
          }}
        >
          {t('sesGecisOnay')}
        </button>
      </div>
    </Modal>
  );
}
