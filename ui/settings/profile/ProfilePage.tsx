// The own-profile page: preview, image buttons through the cropper, display
// name and bio. Every change goes to the core at once; the next snapshot shows it.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { StateMirror } from '../../codec';
import { coreApi, type ImageKind } from '../../core/coreApi';
import { errorText } from '../../core/errors';
import { Cropper, IMAGE_TYPES } from '../../cropper';
import { Avatar } from '../../dialogs/Avatar';
import { imageAddress } from '../../platform';
import { t } from '../../texts';
import { DiscordEntry } from './DiscordEntry';
import './profile.css';

export const NAME_LIMIT = 32;
export const NAME_MIN = 2;
export const BIO_LIMIT = 190;
/** Quiet time after the last keystroke before the bio is saved. */
export const BIO_DELAY_MS = 600;

interface Picked {
  readonly file: Blob;
  readonly kind: ImageKind;
  /** A fresh cropper for every pick, even of the same file. */
  readonly n: number;
}

/** Length in characters as the user sees them typed (code points, not UTF-16 units). */
function charCount(text: string): number {
  return Array.from(text).length;
}

export interface ProfilePageProps {
  readonly snapshot: Pick<StateMirror, 'myProfile'>;
}

export function ProfilePage({ snapshot }: ProfilePageProps) {
  const profile = snapshot.myProfile;
  const receivedName = profile?.username ?? '';
  const receivedBio = profile?.bio ?? '';
  const nameId = useId();
  const bioId = useId();
  const nameRef = useRef<HTMLInputElement>(null);
  const bioRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const [name, setName] = useState(receivedName);
  const [bio, setBio] = useState(receivedBio);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<Picked | null>(null);
  // null: nothing counts as committed, so the next commit is sent whatever it holds.
  const lastName = useRef<string | null>(receivedName);
  const lastBio = useRef<string | null>(receivedBio);
  const bioTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pickKind = useRef<ImageKind>('avatar');
  const picks = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new value from the core becomes the remembered one; the field follows unless it is being edited.
  useEffect(() => {
    lastName.current = receivedName;
    if (document.activeElement !== nameRef.current) setName(receivedName);
  }, [receivedName]);
  useEffect(() => {
    lastBio.current = receivedBio;
    if (document.activeElement !== bioRef.current) setBio(receivedBio);
  }, [receivedBio]);

  const showError = (text: string | null) => {
    if (mounted.current) setError(text);
  };

  function commitName() {
    const trimmed = name.trim();
    if (trimmed === lastName.current) return;
    if (charCount(trimmed) < NAME_MIN) {
      setError(t('gorunenAdKisa'));
      return;
    }
    lastName.current = trimmed;
    coreApi.profilAdYaz(trimmed).then(
      () => showError(null),
      (err: unknown) => {
        // Forgotten, so committing the same text again retries it.
        if (lastName.current === trimmed) lastName.current = null;
        showError(errorText(err));
      },
    );
  }

  // The latest text, for the timer and the unmount flush.
  const bioNow = useRef(bio);
  bioNow.current = bio;

  function commitBio() {
    if (bioTimer.current !== null) {
      clearTimeout(bioTimer.current);
      bioTimer.current = null;
    }
    const trimmed = bioNow.current.trim();
    if (trimmed === lastBio.current) return;
    lastBio.current = trimmed;
    coreApi.profilBioYaz(trimmed).then(
      () => showError(null),
      (err: unknown) => {
        if (lastBio.current === trimmed) lastBio.current = null;
        showError(errorText(err));
      },
    );
  }
  const commitBioRef = useRef(commitBio);
  commitBioRef.current = commitBio;

  // Closing the overlay removes a focused field without a blur: a save still waiting goes out now.
  useEffect(
    () => () => {
      if (bioTimer.current !== null) commitBioRef.current();
    },
    [],
  );

  function onBioInput(text: string) {
    setBio(text);
    bioNow.current = text;
    if (bioTimer.current !== null) clearTimeout(bioTimer.current);
    bioTimer.current = setTimeout(() => commitBioRef.current(), BIO_DELAY_MS);
  }

  function onNameKey(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.currentTarget.blur();
    }
  }

  function choose(kind: ImageKind) {
    pickKind.current = kind;
    fileRef.current?.click();
  }

  function onFile(input: HTMLInputElement) {
    const file = input.files?.[0] ?? null;
    // Cleared so that choosing the same file again still reports a change.
    input.value = '';
    if (file) setPicked({ file, kind: pickKind.current, n: ++picks.current });
  }

  function imageFailed(err: unknown) {
    showError(t('gorselHatasi', { mesaj: errorText(err) }));
  }

  function upload(kind: ImageKind, png: Uint8Array) {
    setPicked(null);
    coreApi.profilGorselYukle(kind, png).then(() => showError(null), imageFailed);
  }

  function remove(kind: ImageKind) {
    coreApi.profilGorselKaldir(kind).then(() => showError(null), imageFailed);
  }

  const avatar = profile?.avatar ?? '';
  const banner = profile?.banner ?? '';
  const handle = profile?.handle ?? '';
  const bioCount = bio.length;

  return (
    <div className="profil-sayfasi" data-sayfa="profil">
      <div className="profil-onizleme">
        <div className="profil-banner" data-bos={banner ? undefined : ''}>
          {banner && <img src={imageAddress(banner)} alt="" draggable={false} />}
        </div>
        <Avatar size={72} mine initial={profile?.initial || '?'} src={avatar} className="profil-avatar" />
      </div>

      <div className="profil-dugmeleri">
        <button type="button" className="pm-hayalet" data-eylem="avatar-degistir" onClick={() => choose('avatar')}>
          {t('avatarDegistir')}
        </button>
        {avatar && (
          <button type="button" className="pm-hayalet" data-eylem="avatar-kaldir" onClick={() => remove('avatar')}>
            {t('avatarKaldir')}
          </button>
        )}
        <button type="button" className="pm-hayalet" data-eylem="banner-degistir" onClick={() => choose('banner')}>
          {t('bannerDegistir')}
        </button>
        {banner && (
          <button type="button" className="pm-hayalet" data-eylem="banner-kaldir" onClick={() => remove('banner')}>
            {t('bannerKaldir')}
          </button>
        )}
        <input
          ref={fileRef}
          type="file"
          accept={IMAGE_TYPES}
          hidden
          data-alan="gorsel-dosyasi"
          onChange={(e) => onFile(e.currentTarget)}
        />
      </div>

      <div className="profil-alani">
        <label htmlFor={nameId}>{t('gorunenAd')}</label>
        <input
          id={nameId}
          ref={nameRef}
          className="profil-girdi"
          data-alan="gorunen-ad"
          maxLength={NAME_LIMIT}
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
          onBlur={commitName}
          onKeyDown={onNameKey}
        />
        {handle && <span className="profil-tanitici">@{handle}</span>}
      </div>

      <div className="profil-alani">
        <label htmlFor={bioId}>{t('bioEtiket')}</label>
        <textarea
          id={bioId}
          ref={bioRef}
          className="profil-girdi profil-bio"
          data-alan="bio"
          rows={3}
          maxLength={BIO_LIMIT}
          placeholder={t('bioIpucu')}
          value={bio}
          onChange={(e) => onBioInput(e.currentTarget.value)}
          onBlur={commitBio}
        />
        <span className="profil-sayac" data-alan="bio-sayac" data-asim={bioCount > BIO_LIMIT ? '' : undefined}>
          {`${bioCount}/${BIO_LIMIT}`}
        </span>
      </div>

      <DiscordEntry />

      {error !== null && (
        <p className="profil-hata" role="alert">
          {error}
        </p>
      )}

      {picked && (
        <Cropper
          key={picked.n}
          file={picked.file}
          kind={picked.kind}
          onDone={(png) => upload(picked.kind, png)}
          onCancel={() => setPicked(null)}
          onError={(text) => showError(text)}
        />
      )}
    </div>
  );
}
