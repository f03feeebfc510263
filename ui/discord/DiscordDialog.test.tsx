import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode, useState } from 'react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { FakeBridge } from '../platform/fake-bridge';
import { installBridge } from '../platform';
import { ack, deferred, errorEnvelope } from '../dialogs/test-envelopes';
import { DiscordDialog, POLL_INTERVAL_MS, POLL_LIMIT_MS } from './DiscordDialog';

const BASE = 'https://sunucu.test';
const TOKEN = 'durum-7';

const PROFILE = { avatar: 'https://cdn.discordapp.com/a.png', banner: 'https://cdn.discordapp.com/b.png', ad: 'Kurbağa' };
const WITH_BOT = { id: 'g1', ad: 'Bataklık', simge: 'https://cdn.discordapp.com/i.png', bot_var: true, bot_ekle: '' };
const WITHOUT_BOT = { id: 'g2', ad: 'ördekler', simge: '', bot_var: false, bot_ekle: 'https://discord.com/oauth2/bot' };

const ready = (extra: object = {}) => JSON.stringify({ hazir: true, profil: PROFILE, sunucular: [WITH_BOT], ...extra });
const waiting = JSON.stringify({ hazir: false });

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge().answer('discord_baglan', TOKEN).answer('discord_sonuc', waiting);
  installBridge(fake);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  installBridge(null);
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const tick = (ms = POLL_INTERVAL_MS) => act(() => vi.advanceTimersByTimeAsync(ms));
const polls = () => fake.callsOf('discord_sonuc').length;
const button = (name: string) => screen.getByRole('button', { name });
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const eylem = (name: string) => document.querySelector<HTMLButtonElement>(`[data-eylem="${name}"]`);

/** The dialog inside a host that unmounts it when it closes, as the dialog host does. */
function Host({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(true);
  return open ? (
    <DiscordDialog
      baseUrl={BASE}
      onClose={() => {
        onClose();
        setOpen(false);
      }}
    />
  ) : null;
}

function mount() {
  const onClose = vi.fn();
  render(
    <StrictMode>
      <Host onClose={onClose} />
    </StrictMode>,
  );
  return onClose;
}

async function connect() {
  fireEvent.click(button('Discord ile bağlan'));
  await flush();
}

/** Mounted, connected, and the first poll answered with the given reply. */
async function linked(reply = ready()) {
  const onClose = mount();
  fake.answer('discord_sonuc', reply);
  await connect();
  await tick();
  return onClose;
}

describe('connect', () => {
  it('sends discord_baglan once while busy, then waits with the token', async () => {
    const held = deferred<string>();
    fake.on('discord_baglan', () => held.promise);
    mount();
    expect(screen.getByRole('dialog', { name: "Discord'dan aktar" })).toHaveClass('discord-pencere');
    fireEvent.click(button('Discord ile bağlan'));
    fireEvent.click(eylem('discord-baglan')!);
    await flush();
    expect(eylem('discord-baglan')).toBeDisabled();
    expect(eylem('discord-baglan')).toHaveTextContent('Bekleniyor…');
    expect(fake.callsOf('discord_baglan')).toEqual([{ command: 'discord_baglan', args: {} }]);

    held.resolve(TOKEN);
    await flush();
    expect(document.querySelector('[data-discord="bekliyor"]')).toHaveTextContent('Tarayıcıda Discord açıldı');
    expect(button('Vazgeç')).toBeInTheDocument();
    expect(fake.callsOf('discord_baglan')).toHaveLength(1);
  });

  it.each([
    ['a core rejection, shown as it comes', () => fake.reject('discord_baglan', 'sunucuya ulasilamadi'), 'sunucuya ulasilamadi'],
    ['an empty token', () => fake.answer('discord_baglan', ''), 'Discord yanıtı okunamadı.'],
    ['a token that is no text', () => fake.answer('discord_baglan', { durum: 'x' }), 'Discord yanıtı okunamadı.'],
  ])('%s: stays on the first view with the error, and a new try clears it', async (_, arrange, text) => {
    arrange();
    mount();
    await connect();
    expect(alertText()).toBe(text);
    expect(eylem('discord-baglan')).toBeEnabled();
    await tick(POLL_INTERVAL_MS * 3);
    expect(polls()).toBe(0);

    const held = deferred<string>();
    fake.on('discord_baglan', () => held.promise);
    await connect();
    expect(alertText()).toBeNull();
  });
});

describe('polling', () => {
  it('asks discord_sonuc with the token every 2 s until the link is ready, then stops', async () => {
    mount();
    await connect();
    expect(polls()).toBe(0);
    await tick(POLL_INTERVAL_MS - 1);
    expect(polls()).toBe(0);
    await tick(1);
    expect(fake.callsOf('discord_sonuc')).toEqual([{ command: 'discord_sonuc', args: { durum: TOKEN } }]);
    await tick(POLL_INTERVAL_MS * 2);
    expect(polls()).toBe(3);
    expect(document.querySelector('[data-discord="bekliyor"]')).not.toBeNull();

    fake.answer('discord_sonuc', ready());
    await tick();
    expect(polls()).toBe(4);
    expect(screen.getByRole('heading', { name: 'Profil' })).toBeInTheDocument();
    // The close icon and the close button of the result view.
    expect(screen.getAllByRole('button', { name: 'Kapat' })).toHaveLength(2);
    await tick(POLL_INTERVAL_MS * 5);
    expect(polls()).toBe(4);
  });

  it.each([
    ['declined on Discord', () => fake.answer('discord_sonuc', JSON.stringify({ hazir: true, hata: 'iptal' })), "Discord'da izin verilmedi."],
    ['another link failure', () => fake.answer('discord_sonuc', JSON.stringify({ hazir: true, hata: 'token_yok' })), "Discord'a bağlanılamadı. Yeniden dene."],
    ['a failed poll, its text as it comes', () => fake.reject('discord_sonuc', 'discord aktarimi istegi basarisiz: zaman asimi'), 'discord aktarimi istegi basarisiz: zaman asimi'],
    ['a poll answered with broken JSON', () => fake.answer('discord_sonuc', '{"hazir":tru'), 'Discord yanıtı okunamadı.'],
    ['a poll answered with JSON that is no object', () => fake.answer('discord_sonuc', '[true]'), 'Discord yanıtı okunamadı.'],
    ['a poll answered with no text', () => fake.answer('discord_sonuc', 12), 'Discord yanıtı okunamadı.'],
  ])('%s: polling stops and the first view is back with the text', async (_, arrange, text) => {
    mount();
    await connect();
    await tick();
    arrange();
    await tick();
    expect(alertText()).toBe(text);
    expect(eylem('discord-baglan')).toBeEnabled();
    expect(document.querySelector('[data-discord="bekliyor"]')).toBeNull();
    const sent = polls();
    await tick(POLL_INTERVAL_MS * 5);
    expect(polls()).toBe(sent);
  });

  it('gives up on the first poll past 10 minutes', async () => {
    mount();
    await connect();
    await tick(POLL_LIMIT_MS);
    expect(polls()).toBe(POLL_LIMIT_MS / POLL_INTERVAL_MS);
    expect(alertText()).toBeNull();
    await tick();
    expect(polls()).toBe(POLL_LIMIT_MS / POLL_INTERVAL_MS);
    expect(alertText()).toBe('Süre doldu. Yeniden dene.');
    expect(eylem('discord-baglan')).toBeEnabled();
    await tick(POLL_INTERVAL_MS * 5);
    expect(polls()).toBe(POLL_LIMIT_MS / POLL_INTERVAL_MS);
  });

  it('a new connect polls with the new token and its own 10 minutes', async () => {
    mount();
    await connect();
    await tick(POLL_LIMIT_MS + POLL_INTERVAL_MS);
    fake.answer('discord_baglan', 'durum-8');
    await connect();
    await tick(POLL_LIMIT_MS);
    const fresh = fake.callsOf('discord_sonuc').filter((c) => c.args!.durum === 'durum-8');
    expect(fresh).toHaveLength(POLL_LIMIT_MS / POLL_INTERVAL_MS);
    expect(alertText()).toBeNull();
  });

  it('closing while waiting stops the polling', async () => {
    const onClose = mount();
    await connect();
    await tick();
    fireEvent.click(button('Vazgeç'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    await tick(POLL_INTERVAL_MS * 5);
    expect(polls()).toBe(1);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['the close icon', () => fireEvent.click(button('Kapat'))],
  ])('%s closes it while waiting, even with a poll under way', async (_, close) => {
    fake.on('discord_sonuc', () => new Promise(() => {}));
    const onClose = mount();
    await connect();
    await tick();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    await tick(POLL_INTERVAL_MS * 3);
    expect(polls()).toBe(1);
  });

  it('overlapping polls: late answers for a dropped token change nothing', async () => {
    const first = deferred<string>();
    fake.on('discord_sonuc', () => first.promise);
    mount();
    await connect();
    await tick();
    fake.answer('discord_sonuc', JSON.stringify({ hazir: true, hata: 'iptal' }));
    await tick();
    expect(alertText()).toBe("Discord'da izin verilmedi.");
    first.resolve(ready());
    await flush();
    expect(eylem('discord-baglan')).toBeEnabled();
    expect(screen.queryByRole('heading', { name: 'Profil' })).toBeNull();
  });

  it('overlapping polls: a late failure does not undo a finished link, a late ready result does not replace it', async () => {
    const failing = deferred<string>();
    const late = deferred<string>();
    const answers = [failing.promise, late.promise, Promise.resolve(ready({ sunucular: [] }))];
    fake.on('discord_sonuc', () => answers.shift() ?? new Promise<string>(() => {}));
    mount();
    await connect();
    await tick(POLL_INTERVAL_MS * 3);
    const none = "Discord'da yönettiğin (sahip ya da Sunucuyu Yönet izni) sunucu yok.";
    expect(screen.getByText(none)).toBeInTheDocument();
    failing.reject('sunucuya ulasilamadi');
    await flush();
    expect(alertText()).toBeNull();
    expect(screen.getByRole('heading', { name: 'Profil' })).toBeInTheDocument();
    late.resolve(ready());
    await flush();
    expect(document.querySelector('[data-discord-sunucu="g1"]')).toBeNull();
    expect(screen.getByText(none)).toBeInTheDocument();
  });

  it('a poll answering after a refresh does not bring back the older list', async () => {
    const late = deferred<string>();
    const answers = [late.promise, Promise.resolve(ready({ sunucular: [WITHOUT_BOT] }))];
    fake.on('discord_sonuc', () => answers.shift() ?? Promise.resolve(ready({ sunucular: [WITH_BOT] })));
    mount();
    await connect();
    await tick(POLL_INTERVAL_MS * 2);
    expect(document.querySelector('[data-discord-sunucu="g2"]')).not.toBeNull();
    fireEvent.click(button('Listeyi yenile'));
    await flush();
    expect(document.querySelector('[data-discord-sunucu="g1"]')).not.toBeNull();
    late.resolve(ready({ sunucular: [WITHOUT_BOT] }));
    await flush();
    expect(document.querySelector('[data-discord-sunucu="g1"]')).not.toBeNull();
    expect(document.querySelector('[data-discord-sunucu="g2"]')).toBeNull();
  });
});

describe('profile', () => {
  it('starts with every available part checked and sends the choice with the token', async () => {
    fake.answer('discord_profil', null);
    await linked();
    expect(document.querySelector('.discord-banner')).toHaveAttribute('src', PROFILE.banner);
    expect(document.querySelector('.discord-avatar')).toHaveAttribute('src', PROFILE.avatar);
    expect(screen.getByText('Kurbağa').tagName).toBe('STRONG');
    fireEvent.click(screen.getByLabelText('Avatar'));
    fireEvent.click(eylem('discord-profil')!);
    await flush();
    expect(fake.callsOf('discord_profil')).toEqual([
      { command: 'discord_profil', args: { durum: TOKEN, avatar: false, banner: true, ad: true } },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('Profilin güncellendi.');
  });

  it('without a banner: its box is off and disabled; unchecking the rest disables the button', async () => {
    await linked(ready({ profil: { avatar: PROFILE.avatar, banner: '', ad: 'K' } }));
    const banner = screen.getByLabelText('Banner');
    expect(banner).not.toBeChecked();
    expect(banner).toBeDisabled();
    expect(document.querySelector('.discord-banner')).toBeNull();
    expect(eylem('discord-profil')).toBeEnabled();
    fireEvent.click(screen.getByLabelText('Avatar'));
    expect(eylem('discord-profil')).toBeEnabled();
    fireEvent.click(screen.getByLabelText('Görünen ad'));
    expect(eylem('discord-profil')).toBeDisabled();
  });

  it('runs once at a time and shows a failure as it comes, allowing another try', async () => {
    const held = deferred<null>();
    fake.on('discord_profil', () => held.promise);
    await linked();
    fireEvent.click(eylem('discord-profil')!);
    fireEvent.click(eylem('discord-profil')!);
    await flush();
    expect(eylem('discord-profil')).toHaveTextContent('Bekleniyor…');
    expect(eylem('discord-profil')).toBeDisabled();
    expect(fake.callsOf('discord_profil')).toHaveLength(1);
    held.reject('discord baglantisi hazir degil');
    await flush();
    expect(within(document.querySelector('.discord-bolum')!).getByRole('alert')).toHaveTextContent(
      'discord baglantisi hazir degil',
    );
    expect(eylem('discord-profil')).toBeEnabled();
    fake.answer('discord_profil', null);
    fireEvent.click(eylem('discord-profil')!);
    await flush();
    expect(fake.callsOf('discord_profil')).toHaveLength(2);
    expect(screen.getByRole('status')).toHaveTextContent('Profilin güncellendi.');
  });

  it('no profile in the result: no profile section', async () => {
    await linked(JSON.stringify({ hazir: true, sunucular: [] }));
    expect(screen.queryByRole('heading', { name: 'Profil' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Yönettiğin sunucular' })).toBeInTheDocument();
  });
});

describe('servers', () => {
  it('a server without the bot offers only the bot page; after a refresh it offers the import', async () => {
    fake.answer('discord_sayfasi_ac', null);
    await linked(ready({ sunucular: [WITHOUT_BOT] }));
    const row = document.querySelector<HTMLElement>('[data-discord-sunucu="g2"]')!;
    expect(within(row).getByText('Ö')).toHaveClass('discord-harf');
    expect(row.querySelector('[data-eylem="aktar-sec"]')).toBeNull();
    const add = within(row).getByRole('button', { name: 'Botu ekle' });
    expect(add).toHaveAttribute('title', "Önce Pelmaris botunu bu Discord sunucusuna ekle, sonra 'Listeyi yenile'.");
    fireEvent.click(add);
    await flush();
    expect(fake.callsOf('discord_sayfasi_ac')).toEqual([
      { command: 'discord_sayfasi_ac', args: { url: WITHOUT_BOT.bot_ekle } },
    ]);

    fake.answer('discord_sonuc', ready({ sunucular: [{ ...WITHOUT_BOT, bot_var: true }] }));
    fireEvent.click(button('Listeyi yenile'));
    await flush();
    expect(fake.callsOf('discord_sonuc').at(-1)!.args).toEqual({ durum: TOKEN });
    const again = document.querySelector<HTMLElement>('[data-discord-sunucu="g2"]')!;
    expect(within(again).queryByRole('button', { name: 'Botu ekle' })).toBeNull();
    expect(within(again).getByRole('button', { name: 'Aktar' })).toBeInTheDocument();
  });

  it('a failed bot page opening is ignored', async () => {
    fake.reject('discord_sayfasi_ac', 'yalniz discord adresleri acilabilir');
    await linked(ready({ sunucular: [WITHOUT_BOT] }));
    fireEvent.click(button('Botu ekle'));
    await flush();
    expect(alertText()).toBeNull();
  });

  it.each([
    ['a not-ready answer', () => fake.answer('discord_sonuc', waiting), null],
    ['a ready answer with hata', () => fake.answer('discord_sonuc', JSON.stringify({ hazir: true, hata: 'x' })), null],
    ['a failure', () => fake.reject('discord_sonuc', 'sunucuya ulasilamadi'), 'sunucuya ulasilamadi'],
    ['broken JSON', () => fake.answer('discord_sonuc', 'nope'), 'Discord yanıtı okunamadı.'],
  ])('refresh with %s keeps the list', async (_, arrange, text) => {
    await linked();
    arrange();
    fireEvent.click(button('Listeyi yenile'));
    await flush();
    expect(document.querySelector('[data-discord-sunucu="g1"]')).not.toBeNull();
    expect(alertText()).toBe(text);
  });

  it('refresh sends nothing twice while its answer is pending', async () => {
    await linked();
    const before = polls();
    fake.on('discord_sonuc', () => new Promise(() => {}));
    fireEvent.click(button('Listeyi yenile'));
    fireEvent.click(button('Listeyi yenile'));
    await flush();
    expect(polls()).toBe(before + 1);
    expect(button('Listeyi yenile')).toBeDisabled();
  });
});

describe('import', () => {
  const CHANNELS = JSON.stringify([{ id: 'c1', ad: 'genel' }, { id: 'c2', ad: 'duyurular' }]);

  async function openForm(reply = ready()) {
    fake.answer('discord_kanallari', CHANNELS).answer('join_invite', ack());
    const onClose = await linked(reply);
    fireEvent.click(screen.getAllByRole('button', { name: 'Aktar' })[0]!);
    await flush();
    return onClose;
  }

  const select = () => document.querySelector<HTMLSelectElement>('[data-alan="duyuru"]')!;

  it('opening loads the channels; the same button closes it; one form at a time', async () => {
    await openForm(ready({ sunucular: [WITH_BOT, { ...WITHOUT_BOT, bot_var: true }] }));
    expect(fake.callsOf('discord_kanallari')).toEqual([
      { command: 'discord_kanallari', args: { durum: TOKEN, sunucuId: 'g1' } },
    ]);
    expect(within(select()).getAllByRole('option').map((o) => [o.getAttribute('value'), o.textContent])).toEqual([
      ['', 'Duyuru gönderme'],
      ['c1', '#genel'],
      ['c2', '#duyurular'],
    ]);
    expect(select().value).toBe('');
    const second = document.querySelector<HTMLElement>('[data-discord-sunucu="g2"]')!;
    fireEvent.click(within(second).getByRole('button', { name: 'Aktar' }));
    await flush();
    expect(document.querySelectorAll('[data-alan="duyuru"]')).toHaveLength(1);
    expect(second.querySelector('[data-alan="duyuru"]')).not.toBeNull();
    fireEvent.click(within(second).getByRole('button', { name: 'Aktar' }));
    expect(document.querySelector('[data-alan="duyuru"]')).toBeNull();
  });

  it('without an announcement: sends null, joins the invite and the message ends after the code', async () => {
    fake.answer('discord_sunucu', JSON.stringify({ davet: 'Kod42', kanal_sayisi: 6, rol_sayisi: 2 }));
    const onClose = await openForm();
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')).toEqual([
      { command: 'discord_sunucu', args: { durum: TOKEN, sunucuId: 'g1', duyuruKanali: null } },
    ]);
    expect(fake.callsOf('join_invite')).toEqual([{ command: 'join_invite', args: { baseUrl: BASE, code: 'Kod42' } }]);
    const done = document.querySelector('[data-discord="aktarildi"]')!;
    expect(done).toHaveAttribute('role', 'status');
    expect(done.textContent).toBe('Aktarıldı: 6 kanal, 2 rol. Davet kodu: Kod42.');
    expect(select()).toBeFalsy();
    fireEvent.click(button('Sunucuya git'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('with an announcement the bot may not post: sends the channel and ends with that note', async () => {
    fake.answer('discord_sunucu', JSON.stringify({ davet: 'K', kanal_sayisi: 1, rol_sayisi: 0, duyuru: 'izin_yok' }));
    await openForm();
    fireEvent.change(select(), { target: { value: 'c2' } });
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')[0]!.args!.duyuruKanali).toBe('c2');
    expect(document.querySelector('[data-discord="aktarildi"]')!.textContent).toBe(
      'Aktarıldı: 1 kanal, 0 rol. Davet kodu: K. Duyuru gönderilemedi: botun o kanala yazma izni yok.',
    );
  });

  it('runs once at a time, reading "Aktarılıyor…"', async () => {
    const held = deferred<string>();
    fake.on('discord_sunucu', () => held.promise);
    await openForm();
    fireEvent.click(eylem('aktar')!);
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(eylem('aktar')).toBeDisabled();
    expect(eylem('aktar')).toHaveTextContent('Aktarılıyor…');
    // Closing and reopening the form does not allow a second import either.
    fireEvent.click(button('Aktar'));
    fireEvent.click(button('Aktar'));
    await flush();
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')).toHaveLength(1);
    held.resolve(JSON.stringify({ davet: 'K', kanal_sayisi: 1, rol_sayisi: 1 }));
    await flush();
    expect(fake.callsOf('join_invite')).toHaveLength(1);
    expect(document.querySelector('[data-discord="aktarildi"]')).not.toBeNull();
  });

  it('an import failure shows its text in the form and allows another try', async () => {
    fake.reject('discord_sunucu', 'discord sunucusu bulunamadi');
    await openForm();
    fireEvent.click(eylem('aktar')!);
    await flush();
    const form = document.querySelector<HTMLElement>('.discord-form')!;
    expect(within(form).getByRole('alert')).toHaveTextContent('discord sunucusu bulunamadi');
    expect(fake.callsOf('join_invite')).toHaveLength(0);
    fake.answer('discord_sunucu', JSON.stringify({ davet: 'K2', kanal_sayisi: 1, rol_sayisi: 1 }));
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')).toHaveLength(2);
    expect(fake.callsOf('join_invite')).toEqual([{ command: 'join_invite', args: { baseUrl: BASE, code: 'K2' } }]);
  });

  it('a join failure shows the core error; the retry joins again without importing a second server', async () => {
    fake.answer('discord_sunucu', JSON.stringify({ davet: 'K3', kanal_sayisi: 2, rol_sayisi: 1 }));
    await openForm();
    fake.answer('join_invite', errorEnvelope(5, 'davet gecersiz'));
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(within(document.querySelector<HTMLElement>('.discord-form')!).getByRole('alert')).toHaveTextContent(
      'davet gecersiz',
    );
    expect(eylem('aktar')).toBeEnabled();
    fake.answer('join_invite', ack());
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')).toHaveLength(1);
    expect(fake.callsOf('join_invite').map((c) => c.args!.code)).toEqual(['K3', 'K3']);
    expect(document.querySelector('[data-discord="aktarildi"]')!.textContent).toBe(
      'Aktarıldı: 2 kanal, 1 rol. Davet kodu: K3.',
    );
  });

  it('an import reply without an invite code is an error; nothing is joined', async () => {
    fake.answer('discord_sunucu', JSON.stringify({ kanal_sayisi: 2 }));
    await openForm();
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(within(document.querySelector<HTMLElement>('.discord-form')!).getByRole('alert')).toHaveTextContent(
      'Discord yanıtı okunamadı.',
    );
    expect(fake.callsOf('join_invite')).toHaveLength(0);
  });

  it.each([
    ['a failure, as it comes', () => fake.reject('discord_kanallari', 'discord aktarimi istegi basarisiz: x'), 'discord aktarimi istegi basarisiz: x'],
    ['a reply that is no list', () => fake.answer('discord_kanallari', '{"kanallar":[]}'), 'Discord yanıtı okunamadı.'],
  ])('channel list %s: shown in the form, the import still runs without announcement', async (_, arrange, text) => {
    fake.answer('join_invite', ack()).answer('discord_sunucu', JSON.stringify({ davet: 'K', kanal_sayisi: 0, rol_sayisi: 0 }));
    await linked();
    arrange();
    fireEvent.click(button('Aktar'));
    await flush();
    const form = document.querySelector<HTMLElement>('.discord-form')!;
    expect(within(form).getByRole('alert')).toHaveTextContent(text);
    expect(within(select()).getAllByRole('option')).toHaveLength(1);
    fireEvent.click(eylem('aktar')!);
    await flush();
    expect(fake.callsOf('discord_sunucu')[0]!.args!.duyuruKanali).toBeNull();
    expect(document.querySelector('[data-discord="aktarildi"]')).not.toBeNull();
  });
});
