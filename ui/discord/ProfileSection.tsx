// Copies the chosen parts of the Discord profile into the own profile.

import { useEffect, useRef, useState } from 'react';
import { coreApi } from '../core/coreApi';
import { t, type TextKey } from '../texts';
import { failureText, type DiscordProfile } from './replies';

type Part = 'avatar' | 'banner' | 'ad';
const PARTS: readonly { part: Part; label: TextKey }[] = [
  { part: 'avatar', label: 'discordAvatar' },
  { part: 'banner', label: 'discordBanner' },
  { part: 'ad', label: 'discordAd' },
];

type Status = { ok: true; text: string } | { ok: false; text: string } | null;

export function ProfileSection({ token, profile }: { token: string; profile: DiscordProfile }) {
  // An image that is not there cannot be copied.
  const available: Record<Part, boolean> = { avatar: profile.avatar !== '', banner: profile.banner !== '', ad: true };
  const [chosen, setChosen] = useState<Record<Part, boolean>>(() => ({
    avatar: profile.avatar !== '',
    banner: profile.banner !== '',
    ad: true,
  }));
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const runningRef = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const pick = (part: Part) => chosen[part] && available[part];
  const nothingChosen = !pick('avatar') && !pick('banner') && !pick('ad');

  function apply() {
    if (runningRef.current || nothingChosen) return;
    runningRef.current = true;
    setRunning(true);
    setStatus(null);
    coreApi
      .discordProfil(token, pick('avatar'), pick('banner'), pick('ad'))
      .then(
        () => {
          if (mounted.current) setStatus({ ok: true, text: t('discordProfilTamam') });
        },
        (err: unknown) => {
          if (mounted.current) setStatus({ ok: false, text: failureText(err) });
        },
      )
      .finally(() => {
        runningRef.current = false;
        if (mounted.current) setRunning(false);
      });
  }

  return (
    <section className="discord-bolum" aria-labelledby="discord-profil-baslik">
      <h3 id="discord-profil-baslik">{t('discordProfilBaslik')}</h3>
      {profile.banner !== '' && <img className="discord-banner" src={profile.banner} alt="" />}
      <div className="discord-kimlik">
        {profile.avatar !== '' && <img className="discord-avatar" src={profile.avatar} alt="" />}
        <strong className="discord-ad">{profile.ad}</strong>
      </div>
      <div className="discord-secimler">
        {PARTS.map(({ part, label }) => (
          <label key={part} className="discord-secim">
            <input
              type="checkbox"
              checked={pick(part)}
              disabled={!available[part]}
              onChange={(e) => {
                const on = e.target.checked;
                setChosen((c) => ({ ...c, [part]: on }));
              }}
            />
            {t(label)}
          </label>
        ))}
      </div>
      <div className="discord-satir">
        <button
          type="button"
          className="pm-hayalet"
          data-eylem="discord-profil"
          disabled={running || nothingChosen}
          onClick={apply}
        >
          {running ? t('bekleniyor') : t('discordProfilUygula')}
        </button>
        {status && (
          <span className={status.ok ? 'discord-durum' : 'discord-durum-hata'} role={status.ok ? 'status' : 'alert'}>
            {status.text}
          </span>
        )}
      </div>
    </section>
  );
}
