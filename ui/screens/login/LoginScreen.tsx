// Login, registration and e-mail verification. The screen keeps no account
// state: it sends `gateway_connect` and shows failures; success arrives as a
// snapshot with `isAuthenticated`, upon which the root replaces this screen.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { StateMirror } from '../../codec/records';
import { CoreError, UNREACHABLE, coreApi } from '../../core/coreApi';
import { dogrulamaKoduGonder } from '../../core/direct';
import { currentLanguage, switchLanguage, t, translateCoreMessage, type Language, type TextKey } from '../../texts';
import { Logo } from '../../controls/Logo';
import '../../controls/controls.css';
import './login.css';

const PRODUCT = 'Pelmaris';

export interface LoginScreenProps {
  snapshot: Pick<StateMirror, 'autoLogin' | 'hasSavedSession'> & Partial<Pick<StateMirror, 'tokenKeysProblem'>>;
  /** The server base URL every command carries. */
  baseUrl: string;
}

/** An action of the screen: it repeats as the same command with the same arguments. */
export type LoginAction =
  | { readonly mode: 'login'; readonly email: string; readonly password: string }
  | {
      readonly mode: 'register';
      readonly handle: string;
      readonly username: string;
      readonly email: string;
      readonly password: string;
    }
  | { readonly mode: 'saved' }
  | { readonly mode: 'verify'; readonly email: string; readonly password: string; readonly code: string };

interface Pending {
  readonly email: string;
  readonly password: string;
}

/** Server codes the screen shows with its own texts. */
const CODE_TEXTS: Readonly<Record<string, TextKey>> = {
  kod_yanlis: 'kodYanlis',
  kod_gecersiz: 'kodGecersiz',
  kod_bekle: 'kodBekle',
};

function codeText(code: string): string | null {
  return Object.prototype.hasOwnProperty.call(CODE_TEXTS, code) ? t(CODE_TEXTS[code] as TextKey) : null;
}

const AUTO_LOGIN_TEXTS: Readonly<Record<string, TextKey>> = {
  expired: 'oturumSonaErdi',
  unreachable: 'sunucuyaUlasilamadi',
  failed: 'acilisBasarisiz',
  // The core could not read its store at this start and made a fresh one.
  set_aside: 'yerelVeriKenarda',
};

function autoLoginText(status: string): string | null {
  return Object.prototype.hasOwnProperty.call(AUTO_LOGIN_TEXTS, status)
    ? t(AUTO_LOGIN_TEXTS[status] as TextKey)
    : null;
}

/** The handle input keeps lower-case a-z, digits, "_" and ".", at most 32 of them. */
export function filterHandle(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9_.]/g, '')
    .slice(0, 32);
}

/** The code input keeps digits only, at most six. */
export function filterCode(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, 6);
}

export const RESEND_WAIT_SECONDS = 60;

export function LoginScreen({ snapshot, baseUrl }: LoginScreenProps) {
  const [tab, setTab] = useState<'login' | 'register'>('login');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [unreachable, setUnreachable] = useState(false);
  const [lastAction, setLastAction] = useState<LoginAction | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [handle, setHandle] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');

  // The latest values for code that runs after an await, and a busy flag that
  // two events in one tick cannot both slip past.
  const inputs = useRef({ email, password });
  inputs.current = { email, password };
  const running = useRef(false);

  async function run(action: LoginAction): Promise<void> {
    if (running.current) return;
    running.current = true;
    setLastAction(action);
    setError(null);
    setUnreachable(false);
    setBusy(true);
    try {
      const { mode, ...rest } = action;
      await coreApi.gatewayConnect(baseUrl, { mode, ...rest });
    } catch (err) {
      if (err instanceof CoreError && err.serverCode === 'email_dogrulanmadi') {
        setPending({ email: inputs.current.email.trim(), password: inputs.current.password });
      } else if (err instanceof CoreError && err.code === UNREACHABLE) {
        setUnreachable(true);
        setError(t('sunucuyaUlasilamadi'));
      } else {
        const known = err instanceof CoreError ? codeText(err.serverCode) : null;
        setError(known ?? translateCoreMessage(err instanceof CoreError ? err.message : errorString(err)));
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  function submit(e?: FormEvent) {
    e?.preventDefault();
    if (busy) return;
    if (tab === 'login') {
      void run({ mode: 'login', email: email.trim(), password });
    } else {
      void run({
        mode: 'register',
        handle: handle.trim(),
        username: displayName.trim(),
        email: email.trim(),
        password,
      });
    }
  }

  function retry() {
    if (error !== null && lastAction) void run(lastAction);
    else void run({ mode: 'saved' });
  }

  function chooseTab(next: 'login' | 'register') {
    setTab(next);
    setError(null);
  }

  if (snapshot.autoLogin === 'connecting') {
    return (
      <div className="giris-alani">
        <div className="giris-karti" role="status" data-acilis="baglaniyor">
          <BrandRow state="waiting" />
          <p className="giris-ipucu">{t('baglaniyor')}</p>
        </div>
      </div>
    );
  }

  if (pending) {
    return (
      <div className="giris-alani">
        <VerificationCard
          baseUrl={baseUrl}
          pending={pending}
          busy={busy}
          error={error}
          onVerify={(code) => void run({ mode: 'verify', email: pending.email, password: pending.password, code })}
          onBack={() => {
            setPending(null);
            setError(null);
          }}
        />
      </div>
    );
  }

  // What the error box shows, and whether it offers a retry.
  const autoText = autoLoginText(snapshot.autoLogin);
  const boxText = error ?? autoText;
  const showRetry =
    error !== null
      ? unreachable && lastAction !== null
      : autoText !== null && (snapshot.autoLogin === 'unreachable' || snapshot.autoLogin === 'failed');

  return (
    <div className="giris-alani">
      <form className="giris-karti" onSubmit={submit} noValidate>
        <BrandRow state={busy ? 'waiting' : 'idle'} />
        {snapshot.hasSavedSession && (
          <button
            type="button"
            className="pm-birincil giris-devam"
            data-koyu=""
            disabled={busy}
            onClick={() => void run({ mode: 'saved' })}
          >
            {t('kaldiginYerden')}
          </button>
        )}
        <div className="giris-sekmeler">
          <button
            type="button"
            className="pm-hayalet giris-sekme"
            data-secili={tab === 'login' ? '' : undefined}
            aria-pressed={tab === 'login'}
            onClick={() => chooseTab('login')}
          >
            {t('girisYap')}
          </button>
          <button
            type="button"
            className="pm-hayalet giris-sekme"
            data-secili={tab === 'register' ? '' : undefined}
            aria-pressed={tab === 'register'}
            onClick={() => chooseTab('register')}
          >
            {t('kayitOl')}
          </button>
        </div>
        {tab === 'register' && (
          <>
            <input
              className="pm-girdi giris-girdi"
              data-alan="handle"
              placeholder={t('kullaniciAdiIpucu')}
              aria-label={t('kullaniciAdiIpucu')}
              autoCapitalize="none"
              autoCorrect="off"
              spellCheck={false}
              autoComplete="username"
              value={handle}
              maxLength={32}
              onChange={(e) => setHandle(filterHandle(e.target.value))}
            />
            <input
              className="pm-girdi giris-girdi"
              data-alan="gorunen-ad"
              placeholder={t('gorunenAdIstege')}
              aria-label={t('gorunenAdIstege')}
              autoComplete="nickname"
              value={displayName}
              maxLength={32}
              onChange={(e) => setDisplayName(e.target.value)}
            />
          </>
        )}
        <input
          className="pm-girdi giris-girdi"
          type="email"
          placeholder={t('eposta')}
          aria-label={t('eposta')}
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <input
          className="pm-girdi giris-girdi"
          type="password"
          placeholder={t('parola')}
          aria-label={t('parola')}
          autoComplete={tab === 'login' ? 'current-password' : 'new-password'}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <button type="submit" className="pm-birincil giris-gonder" disabled={busy}>
          {busy ? t('bekleniyor') : tab === 'login' ? t('girisYap') : t('hesapAc')}
        </button>
        {boxText !== null && (
          <div className="giris-hata" role="alert" data-acilis={error === null ? snapshot.autoLogin : undefined}>
            <span>{boxText}</span>
            {showRetry && (
              <button type="button" className="pm-hayalet giris-yeniden" disabled={busy} onClick={retry}>
                {busy ? t('bekleniyor') : t('yenidenDene')}
              </button>
            )}
          </div>
        )}
        {snapshot.tokenKeysProblem ? (
          // No login can be remembered: the key file the core names has to be mended by the user.
          <p className="giris-uyari" role="note" data-anahtar="">
            {t('anahtarYazilamiyor', { neden: snapshot.tokenKeysProblem })}
          </p>
        ) : null}
        <LanguageRow />
        <p className="giris-ipucu">{t('sunucuEtiketi', { url: baseUrl })}</p>
      </form>
    </div>
  );
}

function errorString(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function BrandRow({ state }: { state: 'idle' | 'waiting' }) {
  return (
    <div className="giris-marka">
      <Logo size={40} state={state} label={PRODUCT} />
      <span>{PRODUCT}</span>
    </div>
  );
}

function LanguageRow() {
  const current = currentLanguage();
  const languages: Language[] = ['tr', 'en'];
  return (
    <div className="giris-diller">
      {languages.map((language) => (
        <button
          key={language}
          type="button"
          className="pm-hayalet giris-dil"
          data-secili={language === current ? '' : undefined}
          aria-pressed={language === current}
          onClick={() => switchLanguage(language)}
        >
          {language.toUpperCase()}
        </button>
      ))}
    </div>
  );
}

interface VerificationCardProps {
  baseUrl: string;
  pending: Pending;
  busy: boolean;
  error: string | null;
  onVerify: (code: string) => void;
  onBack: () => void;
}

function VerificationCard({ baseUrl, pending, busy, error, onVerify, onBack }: VerificationCardProps) {
  const [code, setCode] = useState('');
  const [countdown, setCountdown] = useState(RESEND_WAIT_SECONDS);
  const [restarts, setRestarts] = useState(0);
  const [status, setStatus] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const codeRef = useRef<HTMLInputElement>(null);
  // Busy as of the last render; the parent's own guard catches a second start in the same tick.
  const busyNow = useRef(busy);
  busyNow.current = busy;

  useEffect(() => {
    codeRef.current?.focus();
  }, []);

  const ticking = countdown > 0;
  useEffect(() => {
    if (!ticking) return undefined;
    const id = setInterval(() => setCountdown((n) => (n > 0 ? n - 1 : 0)), 1000);
    return () => clearInterval(id);
  }, [ticking, restarts]);

  function restartCountdown() {
    setCountdown(RESEND_WAIT_SECONDS);
    setRestarts((n) => n + 1);
  }

  function verify(value: string) {
    if (value.length === 6 && !busyNow.current) onVerify(value);
  }

  async function resend() {
    if (sending) return;
    setStatus(null);
    setSending(true);
    try {
      await dogrulamaKoduGonder(baseUrl, pending.email, pending.password);
      setStatus(t('kodGonderildi'));
      restartCountdown();
    } catch (err) {
      const raw = errorString(err);
      const answer = parseFailure(raw);
      const kod = typeof answer.kod === 'string' ? answer.kod : '';
      const known = codeText(kod);
      setStatus(known ?? (typeof answer.mesaj === 'string' ? translateCoreMessage(answer.mesaj) : raw));
      if (kod === 'kod_bekle') restartCountdown();
    } finally {
      setSending(false);
    }
  }

  return (
    <form
      className="giris-karti"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        verify(code);
      }}
    >
      <div className="giris-marka">
        <Logo size={40} state={busy ? 'waiting' : 'idle'} label={PRODUCT} />
        <h1>{t('dogrulamaBaslik')}</h1>
      </div>
      <p className="giris-aciklama">{t('dogrulamaAciklama', { eposta: pending.email })}</p>
      <input
        ref={codeRef}
        className="pm-girdi giris-girdi giris-kod"
        data-alan="kod"
        data-dolu={code !== '' ? '' : undefined}
        placeholder={t('dogrulamaKodu')}
        aria-label={t('dogrulamaKodu')}
        inputMode="numeric"
        autoComplete="one-time-code"
        value={code}
        onChange={(e) => {
          const digits = filterCode(e.target.value);
          // Starts when the sixth digit arrives; a dropped seventh does not send the code again.
          if (digits !== code) verify(digits);
          setCode(digits);
        }}
      />
      <button type="submit" className="pm-birincil giris-gonder" disabled={busy || code.length !== 6}>
        {busy ? t('bekleniyor') : t('dogrula')}
      </button>
      {error !== null && (
        <div className="giris-hata" role="alert">
          <span>{error}</span>
        </div>
      )}
      <p className="giris-durum" role="status">
        {status}
      </p>
      <div className="giris-dogrulama-alt">
        <button type="button" className="pm-hayalet giris-alt-dugme" disabled={busy} onClick={onBack}>
          {t('geriDon')}
        </button>
        <button
          type="button"
          className="pm-hayalet giris-alt-dugme"
          data-eylem="kodu-yeniden-gonder"
          disabled={countdown > 0 || sending}
          onClick={() => void resend()}
        >
          {countdown > 0 ? t('koduYenidenGonderSure', { sn: countdown }) : t('koduYenidenGonder')}
        </button>
      </div>
    </form>
  );
}

/** The failure text of the resend command is a JSON object; anything else reads as empty. */
function parseFailure(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}
