import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeBridge, type FakeCall } from '../../platform/fake-bridge';
import { installBridge } from '../../platform';
import { ack, deferred, errorEnvelope } from '../../dialogs/test-envelopes';
import { LoginScreen } from './LoginScreen';
import { reloadInEnglish } from '../../testing/english';

const BASE = 'https://sunucu.test';
let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  installBridge(fake);
});

afterEach(() => {
  vi.useRealTimers();
  installBridge(null);
});

function show(autoLogin = '', hasSavedSession = false) {
  const view = render(<LoginScreen snapshot={{ autoLogin, hasSavedSession }} baseUrl={BASE} />);
  return {
    ...view,
    rerenderWith: (a: string, saved = hasSavedSession) =>
      view.rerender(<LoginScreen snapshot={{ autoLogin: a, hasSavedSession: saved }} baseUrl={BASE} />),
  };
}

const connects = () => fake.callsOf('gateway_connect').map((c: FakeCall) => c.args);
const errorBox = () => screen.queryByRole('alert');
const retryButton = () => screen.queryByRole('button', { name: 'Yeniden dene' });

async function logIn(email = ' ali@ornek.test ', password = ' gizli parola ') {
  const user = userEvent.setup();
  await user.type(screen.getByPlaceholderText('E-posta'), email);
  await user.type(screen.getByPlaceholderText('Parola'), password + '{Enter}');
  return user;
}

describe('login failures, in order of precedence', () => {
  it.each([
    // what the core answered, text in the error box, retry offered
    ['unreachable', errorEnvelope(6, 'sunucuya ulasilamadi'), 'Sunucuya ulaşılamıyor.', true],
    ['unreachable wins over a known server code', errorEnvelope(6, 'x', 'kod_yanlis'), 'Sunucuya ulaşılamıyor.', true],
    ['wrong code', errorEnvelope(5, 'kod hatali', 'kod_yanlis'), 'Kod yanlış. Tekrar dene.', false],
    ['expired code', errorEnvelope(5, 'x', 'kod_gecersiz'), 'Kodun süresi doldu', false],
    ['wait for a code', errorEnvelope(5, 'x', 'kod_bekle'), 'Yeni kod için biraz bekle.', false],
    ['other server error', errorEnvelope(5, 'e-posta veya parola hatali', 'unauthorized'), 'e-posta veya parola hatali', false],
    ['local failure', errorEnvelope(1, 'giris cozulemedi: x'), 'giris cozulemedi: x', false],
  ])('%s', async (_, answer, text, retry) => {
    fake.answer('gateway_connect', answer);
    show();
    await logIn();
    await waitFor(() => expect(errorBox()).toHaveTextContent(text));
    expect(retryButton() !== null).toBe(retry);
    expect(screen.getByPlaceholderText('E-posta')).toHaveValue('ali@ornek.test');
  });

  it('a rejection of the bridge is shown as its text', async () => {
    fake.reject('gateway_connect', 'missing field `password`');
    show();
    await logIn();
    await waitFor(() => expect(errorBox()).toHaveTextContent('missing field `password`'));
  });

  it('sends the trimmed e-mail and the password as typed, and retry repeats exactly that', async () => {
    fake.answer('gateway_connect', errorEnvelope(6, 'sunucuya ulasilamadi'));
    show();
    const user = await logIn();
    await waitFor(() => expect(retryButton()).not.toBeNull());
    await user.click(retryButton()!);
    await waitFor(() => expect(connects()).toHaveLength(2));
    const expected = {
      baseUrl: BASE,
      mode: 'login',
      email: 'ali@ornek.test',
      password: ' gizli parola ',
      handle: null,
      username: null,
      code: null,
    };
    expect(connects()).toEqual([expected, expected]);
  });

  it('"email_dogrulanmadi" opens the verification card for the typed e-mail, with no error', async () => {
    fake.answer('gateway_connect', errorEnvelope(5, 'e-posta dogrulanmadi', 'email_dogrulanmadi'));
    show();
    await logIn();
    expect(await screen.findByText('E-postanı doğrula')).toBeInTheDocument();
    expect(screen.getByText(/^ali@ornek\.test adresine 6 haneli/)).toBeInTheDocument();
    expect(errorBox()).toBeNull();
    expect(screen.getByRole('button', { name: 'Yeni kod: 60 sn' })).toBeDisabled();
    expect(screen.getByLabelText('6 haneli kod')).toHaveFocus();
  });

  it('busy: the submit button waits and a second Enter sends nothing', async () => {
    const held = deferred<Uint8Array>();
    fake.on('gateway_connect', () => held.promise);
    show();
    const user = await logIn();
    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    await user.type(screen.getByPlaceholderText('Parola'), '{Enter}');
    expect(connects()).toHaveLength(1);
    await act(async () => held.resolve(ack(17)));
    const submit = document.querySelector('button[type="submit"]');
    expect(submit).toHaveTextContent('Giriş yap');
    expect(submit).toBeEnabled();
  });
});

describe('automatic login', () => {
  it('while connecting only the connecting card shows, even with a saved session', () => {
    show('connecting', true);
    const card = screen.getByRole('status');
    expect(card).toHaveAttribute('data-acilis', 'baglaniyor');
    expect(card).toHaveTextContent('Bağlanıyor…');
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.queryByPlaceholderText('E-posta')).toBeNull();
  });

  it.each([
    ['expired', 'Oturumun sona erdi', false],
    ['unreachable', 'Sunucuya ulaşılamıyor', true],
    ['failed', 'Giriş yapılamadı.', true],
    ['set_aside', 'Yerel veriler okunamadı: eski dosya kenara kondu', false],
  ])('"%s" shows its text; retry (when offered) continues the saved session', async (status, text, retry) => {
    fake.answer('gateway_connect', ack(17));
    show(status);
    expect(errorBox()).toHaveTextContent(text);
    expect(errorBox()).toHaveAttribute('data-acilis', status);
    expect(retryButton() !== null).toBe(retry);
    if (retry) {
      fireEvent.click(retryButton()!);
      await waitFor(() => expect(connects()).toHaveLength(1));
      expect(connects()[0]).toMatchObject({ baseUrl: BASE, mode: 'saved' });
    }
  });

  it('a local error hides the automatic-login text until the next action clears it', async () => {
    fake.answer('gateway_connect', errorEnvelope(5, 'e-posta veya parola hatali', 'unauthorized'));
    show('failed');
    const user = await logIn();
    await waitFor(() => expect(errorBox()).toHaveTextContent('e-posta veya parola hatali'));
    expect(errorBox()).not.toHaveAttribute('data-acilis');
    // The typed login's failure is not "unreachable": no retry, not even the saved-session one.
    expect(retryButton()).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Kayıt ol' }));
    expect(errorBox()).toHaveTextContent('Giriş yapılamadı.');
    expect(retryButton()).not.toBeNull();
  });

  it('the continue button runs the saved session', async () => {
    fake.answer('gateway_connect', ack(17));
    show('', true);
    fireEvent.click(screen.getByRole('button', { name: 'Kaldığın yerden devam et' }));
    await waitFor(() => expect(connects()).toHaveLength(1));
    expect(connects()[0]).toMatchObject({ mode: 'saved' });
  });

  it('without a saved session there is no continue button', () => {
    show('', false);
    expect(screen.queryByRole('button', { name: 'Kaldığın yerden devam et' })).toBeNull();
  });
});

describe('registration', () => {
  it('the handle keeps lower-case letters, digits, "_" and "." only, at most 32', async () => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getByRole('button', { name: 'Kayıt ol' }));
    const handle = screen.getByPlaceholderText('Kullanıcı adı (ör. ali_42)');
    await user.type(handle, 'Ali-42.X!_y');
    expect(handle).toHaveValue('ali42.x_y');
    await user.clear(handle);
    await user.type(handle, 'a'.repeat(40));
    expect(handle).toHaveValue('a'.repeat(32));
  });

  it('sends handle and display name trimmed; switching tabs clears the error and hides the extra inputs', async () => {
    fake.answer('gateway_connect', errorEnvelope(5, 'bu kullanici adi alinmis', 'conflict'));
    const user = userEvent.setup();
    show();
    await user.click(screen.getByRole('button', { name: 'Kayıt ol' }));
    await user.type(screen.getByPlaceholderText('Kullanıcı adı (ör. ali_42)'), 'ali_42');
    await user.type(screen.getByPlaceholderText('Görünen ad (isteğe bağlı)'), '  Ali  ');
    await user.type(screen.getByPlaceholderText('E-posta'), 'a@b.test');
    await user.type(screen.getByPlaceholderText('Parola'), 'parola123');
    await user.click(screen.getByRole('button', { name: 'Hesap aç' }));
    await waitFor(() => expect(errorBox()).toHaveTextContent('bu kullanici adi alinmis'));
    expect(connects()[0]).toEqual({
      baseUrl: BASE,
      mode: 'register',
      handle: 'ali_42',
      username: 'Ali',
      email: 'a@b.test',
      password: 'parola123',
      code: null,
    });

    await user.click(screen.getByRole('button', { name: 'Giriş yap' }));
    expect(errorBox()).toBeNull();
    expect(screen.queryByPlaceholderText('Kullanıcı adı (ör. ali_42)')).toBeNull();
    expect(screen.queryByPlaceholderText('Görünen ad (isteğe bağlı)')).toBeNull();
  });
});

/** Shows the verification card for ali@ornek.test with the password " gizli parola ". */
async function openVerification() {
  fake.on('gateway_connect', (call) =>
    call.args?.mode === 'login'
      ? errorEnvelope(5, 'dogrulanmadi', 'email_dogrulanmadi')
      : errorEnvelope(5, 'kod hatali', 'kod_yanlis'),
  );
  show();
  await logIn();
  await screen.findByText('E-postanı doğrula');
}

describe('verification card', () => {
  it('pasting seven spaced digits keeps six and sends one verification at once', async () => {
    await openVerification();
    const input = screen.getByLabelText('6 haneli kod');
    fireEvent.change(input, { target: { value: '1 2 3 4 5 6 7' } });
    expect(input).toHaveValue('123456');
    expect(input).toHaveAttribute('data-dolu');
    await waitFor(() => expect(errorBox()).toHaveTextContent('Kod yanlış. Tekrar dene.'));
    const verifies = connects().filter((a) => a?.mode === 'verify');
    expect(verifies).toEqual([
      {
        baseUrl: BASE,
        mode: 'verify',
        email: 'ali@ornek.test',
        password: ' gizli parola ',
        code: '123456',
        handle: null,
        username: null,
      },
    ]);
  });

  it('a seventh digit typed after a failure sends nothing; Enter sends the code again', async () => {
    await openVerification();
    const user = userEvent.setup();
    const input = screen.getByLabelText('6 haneli kod');
    await user.type(input, '12ab3456');
    await waitFor(() => expect(errorBox()).not.toBeNull());
    await user.type(input, '7');
    expect(input).toHaveValue('123456');
    expect(connects().filter((a) => a?.mode === 'verify')).toHaveLength(1);
    await user.type(input, '{Enter}');
    await waitFor(() => expect(connects().filter((a) => a?.mode === 'verify')).toHaveLength(2));
  });

  it('the verify button needs exactly six digits', async () => {
    await openVerification();
    fireEvent.change(screen.getByLabelText('6 haneli kod'), { target: { value: '12345' } });
    expect(screen.getByRole('button', { name: 'Doğrula' })).toBeDisabled();
    expect(connects().filter((a) => a?.mode === 'verify')).toHaveLength(0);
  });

  it('Back returns the login card with its inputs and clears the error', async () => {
    await openVerification();
    fireEvent.change(screen.getByLabelText('6 haneli kod'), { target: { value: '000000' } });
    await waitFor(() => expect(errorBox()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Geri' }));
    expect(screen.getByPlaceholderText('E-posta')).toHaveValue('ali@ornek.test');
    expect(screen.getByPlaceholderText('Parola')).toHaveValue(' gizli parola ');
    expect(errorBox()).toBeNull();
  });
});

describe('a key file the core cannot write', () => {
  const PROBLEM = 'anahtar dosyasi yazilamadi: /veri/oturum-anahtari: Is a directory';

  it('is named beside the form, which still logs in', async () => {
    fake.answer('gateway_connect', ack(17));
    render(<LoginScreen snapshot={{ autoLogin: '', hasSavedSession: false, tokenKeysProblem: PROBLEM }} baseUrl={BASE} />);
    const note = screen.getByRole('note');
    expect(note).toHaveTextContent('/veri/oturum-anahtari: Is a directory');
    expect(note).toHaveTextContent('hatırlanmayacak');
    await logIn();
    await waitFor(() => expect(connects()).toHaveLength(1));
    expect(connects()[0]).toMatchObject({ mode: 'login' });
  });

  it('says nothing while the keys are fine', () => {
    render(<LoginScreen snapshot={{ autoLogin: '', hasSavedSession: false, tokenKeysProblem: '' }} baseUrl={BASE} />);
    expect(screen.queryByRole('note')).toBeNull();
  });
});

describe('resending the code', () => {
  // The countdown's timer starts with the card, so the clock is fake from the start
  // and the login runs through plain events.
  async function verificationWithFakeTimers() {
    vi.useFakeTimers();
    fake.answer('gateway_connect', errorEnvelope(5, 'dogrulanmadi', 'email_dogrulanmadi'));
    show();
    fireEvent.change(screen.getByPlaceholderText('E-posta'), { target: { value: 'ali@ornek.test' } });
    fireEvent.change(screen.getByPlaceholderText('Parola'), { target: { value: ' gizli parola ' } });
    fireEvent.click(document.querySelector('button[type="submit"]')!);
    await settle();
    expect(screen.getByText('E-postanı doğrula')).toBeInTheDocument();
  }
  const resendButton = () => document.querySelector<HTMLButtonElement>('[data-eylem="kodu-yeniden-gonder"]')!;
  const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const settle = async () => {
    for (let i = 0; i < 5; i++) await act(async () => {});
  };

  it('counts down once a second and then enables the button', async () => {
    await verificationWithFakeTimers();
    expect(resendButton()).toHaveTextContent('Yeni kod: 60 sn');
    tick(1000);
    expect(resendButton()).toHaveTextContent('Yeni kod: 59 sn');
    tick(58_000);
    expect(resendButton()).toHaveTextContent('Yeni kod: 1 sn');
    expect(resendButton()).toBeDisabled();
    tick(1000);
    expect(resendButton()).toHaveTextContent('Kodu yeniden gönder');
    expect(resendButton()).toBeEnabled();
    tick(5000);
    expect(resendButton()).toHaveTextContent('Kodu yeniden gönder');
  });

  it.each([
    // rejection (or null for success), status line, countdown restarted
    [null, 'Yeni kod gönderildi.', true],
    ['{"kod":"kod_bekle","mesaj":"bekle"}', 'Yeni kod için biraz bekle.', true],
    ['{"kod":"kod_gecersiz","mesaj":"x"}', 'Kodun süresi doldu', false],
    ['{"kod":"baska","mesaj":"sunucuya ulasilamadi"}', 'sunucuya ulasilamadi', false],
    ['{"kod":"baska"}', '{"kod":"baska"}', false],
    ['missing field `email`', 'missing field `email`', false],
  ])('answer %s', async (rejection, status, restarted) => {
    await verificationWithFakeTimers();
    if (rejection === null) fake.answer('dogrulama_kodu_gonder', null);
    else fake.reject('dogrulama_kodu_gonder', rejection);
    tick(60_000);
    fireEvent.click(resendButton());
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent(status);
    expect(resendButton()).toHaveTextContent(restarted ? 'Yeni kod: 60 sn' : 'Kodu yeniden gönder');
    expect(fake.callsOf('dogrulama_kodu_gonder')[0]!.args).toEqual({
      baseUrl: BASE,
      email: 'ali@ornek.test',
      password: ' gizli parola ',
    });
    if (restarted) {
      tick(1000);
      expect(resendButton()).toHaveTextContent('Yeni kod: 59 sn');
    }
  });

  it('a resend in flight cannot be sent twice, and its failure never lands in the error box', async () => {
    await verificationWithFakeTimers();
    const held = deferred<null>();
    fake.on('dogrulama_kodu_gonder', () => held.promise);
    tick(60_000);
    fireEvent.click(resendButton());
    fireEvent.click(resendButton());
    expect(fake.callsOf('dogrulama_kodu_gonder')).toHaveLength(1);
    await act(async () => held.reject('{"kod":"kod_bekle"}'));
    expect(errorBox()).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('Yeni kod için biraz bekle.');
  });
});

describe('in English', () => {
  it('known server messages are translated; unknown ones stay as sent', async () => {
    const { fake: bridge, uninstall } = await reloadInEnglish();
    const { LoginScreen: EnglishLogin } = await import('./LoginScreen');
    bridge.answer('gateway_connect', errorEnvelope(5, 'e-posta veya parola hatali', 'unauthorized'));
    render(<EnglishLogin snapshot={{ autoLogin: '', hasSavedSession: false }} baseUrl={BASE} />);
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('Email'), 'a@b.test');
    await user.type(screen.getByPlaceholderText('Password'), 'x{Enter}');
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Incorrect email or password'));

    bridge.answer('gateway_connect', errorEnvelope(1, 'giris cozulemedi: e-posta veya parola hatali'));
    await user.type(screen.getByPlaceholderText('Password'), '{Enter}');
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent('giris cozulemedi: e-posta veya parola hatali'),
    );
    uninstall();
  });
});
