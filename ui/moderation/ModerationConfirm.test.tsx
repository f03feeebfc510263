import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeBridge } from '../platform/fake-bridge';
import { installBridge } from '../platform';
import type { JsonValue } from '../platform/bridge';
import { ack, deferred, errorEnvelope } from '../dialogs/test-envelopes';
import { ModerationHost, openModeration } from './ModerationHost';
import type { ModerationRequest } from './requests';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  for (const command of [
    'mesaj_sil',
    'engelle',
    'uye_at',
    'uye_yasakla',
    'uye_zaman_asimi',
    'uye_zaman_asimi_kaldir',
    'sahiplik_devret',
  ]) {
    fake.answer(command, ack());
  }
  installBridge(fake);
});

afterEach(() => {
  installBridge(null);
});

function mount() {
  const user = userEvent.setup();
  const view = render(
    <StrictMode>
      <ModerationHost />
    </StrictMode>,
  );
  return { user, view, dialog: () => screen.queryByRole('dialog') };
}

function open(request: ModerationRequest) {
  act(() => openModeration(request));
}

const ownMessage = { id: 'm1', deleteNeedsReason: false };
const othersMessage = { id: 'm2', deleteNeedsReason: true };
const REASON = 'Gerekçe (isteğe bağlı; kişiye iletilir)';

describe('each confirmation sends its one command', () => {
  // request, title, confirm button, reason typed (null: no reason field), command, arguments
  const rows: [ModerationRequest, string, string, string | null, string, Record<string, JsonValue>][] = [
    [{ kind: 'sil', channelId: 'k1', message: ownMessage }, 'Mesajı sil', 'Sil', null, 'mesaj_sil',
      { channelId: 'k1', messageId: 'm1', reason: null }],
    [{ kind: 'sil', channelId: 'k1', message: othersMessage }, 'Mesajı sil', 'Sil', '  reklam  ', 'mesaj_sil',
      { channelId: 'k1', messageId: 'm2', reason: 'reklam' }],
    [{ kind: 'sil', channelId: 'k1', message: othersMessage }, 'Mesajı sil', 'Sil', '   ', 'mesaj_sil',
      { channelId: 'k1', messageId: 'm2', reason: null }],
    [{ kind: 'engelle', userId: 'u7', ad: 'Kurbağa' }, 'Kurbağa engellensin mi?', 'Engelle', null, 'engelle',
      { kullaniciId: 'u7', engel: true }],
    [{ kind: 'at', userId: 'u7', ad: 'Kurbağa' }, 'Kurbağa sunucudan atılsın mı?', 'At', ' kural ihlali ', 'uye_at',
      { userId: 'u7', reason: 'kural ihlali' }],
    [{ kind: 'at', userId: 'u7', ad: 'Kurbağa' }, 'Kurbağa sunucudan atılsın mı?', 'At', '', 'uye_at',
      { userId: 'u7', reason: null }],
    [{ kind: 'yasakla', userId: 'u8', ad: 'Sivrisinek' }, 'Sivrisinek yasaklansın mı?', 'Yasakla', '', 'uye_yasakla',
      { userId: 'u8', reason: null }],
    [{ kind: 'yasakla', userId: 'u8', ad: 'Sivrisinek' }, 'Sivrisinek yasaklansın mı?', 'Yasakla', 'spam', 'uye_yasakla',
      { userId: 'u8', reason: 'spam' }],
    [{ kind: 'zaman', userId: 'u9', ad: 'Balıkçıl' }, 'Balıkçıl için zaman aşımı', 'Zaman aşımı', '', 'uye_zaman_asimi',
      { userId: 'u9', seconds: 600, reason: null }],
    [{ kind: 'zamanKaldir', userId: 'u9', ad: 'Balıkçıl' }, 'Balıkçıl için zaman aşımı kaldırılsın mı?',
      'Zaman aşımını kaldır', null, 'uye_zaman_asimi_kaldir', { userId: 'u9' }],
    [{ kind: 'devret', userId: 'u3', ad: 'Nilüfer' }, 'Sahiplik Nilüfer kişisine devredilsin mi?',
      'Sahipliği devret', null, 'sahiplik_devret', { userId: 'u3' }],
  ];

  it.each(rows)('%j', async (request, title, confirm, reason, command, args) => {
    const { user, dialog } = mount();
    open(request);
    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    if (reason === null) {
      expect(screen.queryByLabelText(REASON)).toBeNull();
    } else if (reason !== '') {
      await user.type(screen.getByLabelText(REASON), reason);
    }
    await user.click(screen.getByRole('button', { name: confirm }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.commandNames()).toEqual([command]);
    expect(fake.calls[0]!.args).toEqual(args);
  });

  it('descriptions name the target where the text asks for it', () => {
    mount();
    open({ kind: 'devret', userId: 'u3', ad: 'Nilüfer' });
    expect(screen.getByText(/Sunucunun sahibi Nilüfer olur/)).toBeInTheDocument();
    open({ kind: 'engelle', userId: 'u3', ad: 'Nilüfer' });
    expect(screen.getByText(/Engellediğin haber verilmez\./)).toBeInTheDocument();
  });

  it('Cancel closes without any command; nothing opens without a mounted host', async () => {
    openModeration({ kind: 'at', userId: 'u1', ad: 'A' });
    const { user, dialog, view } = mount();
    expect(dialog()).toBeNull();
    open({ kind: 'at', userId: 'u1', ad: 'A' });
    await user.click(screen.getByRole('button', { name: 'Vazgeç' }));
    expect(dialog()).toBeNull();
    view.unmount();
    openModeration({ kind: 'at', userId: 'u1', ad: 'A' });
    expect(fake.calls).toHaveLength(0);
  });
});

describe('time-out length', () => {
  it('offers the six lengths, 10 minutes first, and keeps the choice for the next member', async () => {
    const { user, dialog } = mount();
    open({ kind: 'zaman', userId: 'u1', ad: 'Bir' });
    const select = screen.getByLabelText('Süre');
    expect(select).toHaveAttribute('data-alan', 'sure');
    expect([...(select as HTMLSelectElement).options].map((o) => [o.value, o.text])).toEqual([
      ['60', '60 saniye'],
      ['300', '5 dakika'],
      ['600', '10 dakika'],
      ['3600', '1 saat'],
      ['86400', '1 gün'],
      ['604800', '1 hafta'],
    ]);
    expect(select).toHaveValue('600');
    await user.selectOptions(select, '1 saat');
    await user.click(screen.getByRole('button', { name: 'Zaman aşımı' }));
    await waitFor(() => expect(dialog()).toBeNull());

    open({ kind: 'zaman', userId: 'u2', ad: 'İki' });
    expect(screen.getByLabelText('Süre')).toHaveValue('3600');
    await user.click(screen.getByRole('button', { name: 'Zaman aşımı' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.callsOf('uye_zaman_asimi').map((c) => [c.args!.userId, c.args!.seconds])).toEqual([
      ['u1', 3600],
      ['u2', 3600],
    ]);
  });

  it('a cancelled dialog keeps the chosen length too', async () => {
    const { user } = mount();
    open({ kind: 'zaman', userId: 'u1', ad: 'Bir' });
    await user.selectOptions(screen.getByLabelText('Süre'), '1 gün');
    await user.click(screen.getByRole('button', { name: 'Vazgeç' }));
    open({ kind: 'zaman', userId: 'u1', ad: 'Bir' });
    expect(screen.getByLabelText('Süre')).toHaveValue('86400');
  });
});

describe('busy and refused', () => {
  it('while the command runs nothing closes it and the length is fixed; a refusal is shown and can be retried', async () => {
    const held = deferred<Uint8Array>();
    fake.on('uye_zaman_asimi', () => held.promise);
    const { user, dialog } = mount();
    open({ kind: 'zaman', userId: 'u1', ad: 'Bir' });
    await user.click(screen.getByRole('button', { name: 'Zaman aşımı' }));

    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Kapat' })).toBeDisabled();
    expect(screen.getByLabelText('Süre')).toBeDisabled();
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).not.toBeNull();

    await act(async () => held.resolve(errorEnvelope(5, 'bu islem icin yonetici olmalisin', 'forbidden')));
    expect(await screen.findByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
    expect(dialog()).not.toBeNull();
    expect(screen.getByLabelText('Süre')).toBeEnabled();

    fake.answer('uye_zaman_asimi', ack());
    await user.click(screen.getByRole('button', { name: 'Zaman aşımı' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.callsOf('uye_zaman_asimi')).toHaveLength(2);
  });

  it("deleting someone else's message: an empty reason goes as null and the core's refusal stays in the dialog", async () => {
    fake.answer('mesaj_sil', errorEnvelope(5, 'baskasinin mesajini silerken gerekce zorunlu', 'bad_request'));
    const { user, dialog } = mount();
    open({ kind: 'sil', channelId: 'k1', message: othersMessage });
    await user.click(screen.getByRole('button', { name: 'Sil' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('baskasinin mesajini silerken gerekce zorunlu');
    expect(dialog()).not.toBeNull();
    expect(fake.callsOf('mesaj_sil')[0]!.args).toEqual({ channelId: 'k1', messageId: 'm2', reason: null });
  });
});

describe('one request at a time', () => {
  it('a kick request replaces an open ban dialog, with a fresh reason field', async () => {
    const { user } = mount();
    open({ kind: 'yasakla', userId: 'u1', ad: 'Bir' });
    await user.type(screen.getByLabelText(REASON), 'eski');
    open({ kind: 'at', userId: 'u1', ad: 'Bir' });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog', { name: 'Bir sunucudan atılsın mı?' })).toBeInTheDocument();
    expect(screen.getByLabelText(REASON)).toHaveValue('');
  });

  it('another target of the same kind gets a fresh dialog', async () => {
    const { user } = mount();
    open({ kind: 'at', userId: 'u1', ad: 'Bir' });
    await user.type(screen.getByLabelText(REASON), 'eski');
    open({ kind: 'at', userId: 'u2', ad: 'İki' });
    expect(screen.getByRole('dialog', { name: 'İki sunucudan atılsın mı?' })).toBeInTheDocument();
    expect(screen.getByLabelText(REASON)).toHaveValue('');
  });

  it("the late answer of a replaced dialog neither closes nor touches its successor", async () => {
    const held = deferred<Uint8Array>();
    fake.on('uye_at', () => held.promise);
    const { user, dialog } = mount();
    open({ kind: 'at', userId: 'u1', ad: 'Bir' });
    await user.click(screen.getByRole('button', { name: 'At' }));
    open({ kind: 'yasakla', userId: 'u2', ad: 'İki' });
    await act(async () => held.resolve(ack()));
    expect(dialog()).toHaveAccessibleName('İki yasaklansın mı?');
    expect(screen.getByRole('button', { name: 'Yasakla' })).toBeEnabled();
  });
});
