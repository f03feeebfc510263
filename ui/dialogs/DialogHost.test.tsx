import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeBridge } from '../platform/fake-bridge';
import { installBridge } from '../platform';
import { CoreError } from '../core/coreApi';
import { DialogHost, openDialog, showError, type DialogRequest } from './DialogHost';
import { ack, deferred, errorEnvelope } from './test-envelopes';

const BASE = 'https://sunucu.test';
let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  fake.answer('discord_durum', false);
  installBridge(fake);
});

afterEach(() => {
  installBridge(null);
});

function dropFocusToBody() {
  const stand = document.createElement('input');
  document.body.append(stand);
  stand.focus();
  stand.remove();
}

function mount(request: DialogRequest) {
  const user = userEvent.setup();
  render(
    <StrictMode>
      <DialogHost baseUrl={BASE} />
    </StrictMode>,
  );
  act(() => openDialog(request));
  return { user, dialog: () => screen.queryByRole('dialog') };
}

describe('action dialogs', () => {
  it.each([
    ['sunucu', 'create_server', 'Sunucu adı', 'Kur'],
    ['katil', 'join_invite', 'Davet kodu', 'Katıl'],
    ['arkadas', 'friend_add', 'Kullanıcı adı (ör. ali_42)', 'İstek gönder'],
  ] as const)('"%s": blanks cannot be submitted; the trimmed text is sent once', async (request, command, field, confirm) => {
    fake.answer(command, ack());
    const { user, dialog } = mount(request);
    const input = screen.getByLabelText(field);
    expect(input).toHaveFocus();
    await user.type(input, '   {Enter}');
    expect(screen.getByRole('button', { name: confirm })).toBeDisabled();
    expect(fake.callsOf(command)).toHaveLength(0);

    await user.type(input, ' Bataklık  {Enter}');
    await waitFor(() => expect(dialog()).toBeNull());
    const calls = fake.callsOf(command);
    expect(calls).toHaveLength(1);
    const args = calls[0]!.args!;
    expect(args.baseUrl).toBe(BASE);
    expect(Object.values(args)).toContain('Bataklık');
  });

  it('while busy, Escape, Cancel and the close button cannot close it; a failure shows the error and ends busy', async () => {
    const held = deferred<Uint8Array>();
    fake.on('create_server', () => held.promise);
    const { user, dialog } = mount('sunucu');
    await user.type(screen.getByLabelText('Sunucu adı'), 'Gölet{Enter}');

    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Kapat' })).toBeDisabled();
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).not.toBeNull();
    // A second Enter while busy sends nothing more.
    await user.type(screen.getByLabelText('Sunucu adı'), '{Enter}');
    expect(fake.callsOf('create_server')).toHaveLength(1);

    await act(async () => held.resolve(errorEnvelope(5, 'sunucu adi 1-64 karakter olmali', 'gecersiz')));
    expect(await screen.findByRole('alert')).toHaveTextContent('sunucu adi 1-64 karakter olmali');
    expect(screen.getByRole('button', { name: 'Kur' })).toBeEnabled();
    expect(screen.getByLabelText('Sunucu adı')).toHaveValue('Gölet');

    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).toBeNull();
  });

  it('Escape is taken by the dialog and does not reach window handlers', () => {
    const { dialog } = mount('katil');
    const windowEscape = vi.fn();
    window.addEventListener('keydown', windowEscape);
    fireEvent.keyDown(screen.getByLabelText('Davet kodu'), { key: 'Escape' });
    window.removeEventListener('keydown', windowEscape);
    expect(dialog()).toBeNull();
    expect(windowEscape).not.toHaveBeenCalled();
  });

  it('the create-server dialog offers the Discord import only when the bridge is available', async () => {
    fake.answer('discord_durum', true);
    const discord = vi.fn(() => <p>discord-dialog</p>);
    const user = userEvent.setup();
    render(<DialogHost baseUrl={BASE} renderDiscord={discord} />);
    act(() => openDialog('sunucu'));
    await user.click(await screen.findByRole('button', { name: "Discord'dan aktar" }));
    expect(screen.getByText('discord-dialog')).toBeInTheDocument();
    expect(screen.queryByLabelText('Sunucu adı')).toBeNull();
  });
});

describe('create channel or category', () => {
  it('bound to a category offers text and voice and sends the category id', async () => {
    fake.answer('add_channel', ack());
    const { user } = mount({ kategoriyeKanal: { id: 'k1', ad: 'Oyun' } });
    expect(screen.getByText('“Oyun” kategorisine eklenecek.')).toBeInTheDocument();
    const group = screen.getByRole('group', { name: 'Kanal türü' });
    expect(group).toHaveAttribute('data-sayi', '2');
    await user.click(screen.getByRole('radio', { name: /Ses kanalı/ }));
    await user.type(screen.getByLabelText('Kanal adı'), 'Sohbet{Enter}');
    await waitFor(() => expect(fake.callsOf('add_channel')).toHaveLength(1));
    expect(fake.callsOf('add_channel')[0]!.args).toEqual({
      baseUrl: BASE,
      name: 'Sohbet',
      kind: 'voice',
      categoryId: 'k1',
    });
  });

  it('the category type creates a category, and title and label follow the type', async () => {
    fake.answer('kategori_ac', ack());
    const { user } = mount('kanal');
    expect(screen.getByRole('group', { name: 'Tür' })).toHaveAttribute('data-sayi', '3');
    await user.click(screen.getByRole('radio', { name: /Kategori/ }));
    expect(screen.getByRole('dialog', { name: 'Kategori oluştur' })).toBeInTheDocument();
    await user.type(screen.getByLabelText('Kategori adı'), 'Genel{Enter}');
    await waitFor(() => expect(fake.callsOf('kategori_ac')).toHaveLength(1));
    expect(fake.callsOf('kategori_ac')[0]!.args).toEqual({ ad: 'Genel' });
    expect(fake.callsOf('add_channel')).toHaveLength(0);
  });
});

describe('edit category or channel', () => {
  it('renaming to the current name closes without a command', async () => {
    const { user, dialog } = mount({ kanalDuzenle: { id: 'c1', ad: 'genel' } });
    const input = screen.getByLabelText('Kanal adı');
    expect(input).toHaveValue('genel');
    await user.type(input, '  {Enter}');
    expect(dialog()).toBeNull();
    expect(fake.calls.filter((c) => c.command !== 'discord_durum')).toHaveLength(0);
  });

  it('a new name is sent trimmed', async () => {
    fake.answer('kategori_adi', ack());
    const { user, dialog } = mount({ kategoriDuzenle: { id: 'k9', ad: 'Eski' } });
    const input = screen.getByLabelText('Kategori adı');
    await user.clear(input);
    await user.type(input, ' Yeni {Enter}');
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.callsOf('kategori_adi')[0]!.args).toEqual({ kategoriId: 'k9', ad: 'Yeni' });
  });

  it('deleting asks inline first; cancelling brings the action row back', async () => {
    fake.answer('kanal_sil', ack());
    const { user, dialog } = mount({ kanalDuzenle: { id: 'c1', ad: 'genel' } });
    await user.click(screen.getByRole('button', { name: 'Kanalı sil' }));
    const confirm = screen.getByRole('group', { name: 'Kanalı sil' });
    expect(confirm).toHaveTextContent('Kanaldaki bütün mesajlar kalıcı olarak silinir.');
    await user.click(screen.getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('group', { name: 'Kanalı sil' })).toBeNull();
    expect(fake.callsOf('kanal_sil')).toHaveLength(0);

    await user.click(screen.getByRole('button', { name: 'Kanalı sil' }));
    await user.click(screen.getByRole('button', { name: 'Evet, kanalı sil' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.callsOf('kanal_sil')[0]!.args).toEqual({ kanalId: 'c1' });
  });

  it('the focus follows the inline question: onto its safe answer, and back to the delete button', async () => {
    const { user } = mount({ kanalDuzenle: { id: 'c1', ad: 'genel' } });
    await user.click(screen.getByRole('button', { name: 'Kanalı sil' }));
    const confirm = screen.getByRole('group', { name: 'Kanalı sil' });
    expect(document.activeElement).toBe(within(confirm).getByRole('button', { name: 'Vazgeç' }));
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('group', { name: 'Kanalı sil' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Kanalı sil' }));
  });

  it('a refused delete gives the focus back to the button the browser took it from while busy', async () => {
    const answer = deferred<Uint8Array>();
    fake.on('kanal_sil', () => answer.promise);
    const { user, dialog } = mount({ kanalDuzenle: { id: 'c1', ad: 'genel' } });
    await user.click(screen.getByRole('button', { name: 'Kanalı sil' }));
    await user.click(screen.getByRole('button', { name: 'Evet, kanalı sil' }));
    const waiting = screen.getByRole('button', { name: 'Bekleniyor…' });
    expect(waiting).toBeDisabled();
    // Chromium drops the focus of a control that becomes disabled; jsdom keeps it
    // (and will not blur a disabled control), so the focus is sent to the body here.
    act(() => dropFocusToBody());
    expect(document.activeElement).toBe(document.body);
    await act(async () => answer.resolve(errorEnvelope(3, 'kanal silinemedi')));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Evet, kanalı sil' })).toBeEnabled());
    expect(dialog()).not.toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Evet, kanalı sil' }));
  });
});

describe('invite code', () => {
  it('asks once (even in strict mode), shows the code and focuses the copy button', async () => {
    fake.answer('make_invite', 'ABC123');
    mount('davet');
    const field = screen.getByRole('textbox', { name: 'Davet kodu' });
    expect(field).toHaveValue('Bekleniyor…');
    expect(screen.getByRole('button', { name: 'Kopyala' })).toBeDisabled();
    await waitFor(() => expect(field).toHaveValue('ABC123'));
    expect(screen.getByRole('button', { name: 'Kopyala' })).toHaveFocus();
    expect(fake.callsOf('make_invite')).toEqual([{ command: 'make_invite', args: { baseUrl: BASE } }]);
  });

  it('a code arriving after the dialog closed is ignored', async () => {
    const held = deferred<string>();
    fake.on('make_invite', () => held.promise);
    const { user, dialog } = mount('davet');
    await user.click(screen.getAllByRole('button', { name: 'Kapat' })[0]!);
    expect(dialog()).toBeNull();
    await act(async () => held.resolve('LATE'));
    expect(dialog()).toBeNull();
    expect(screen.queryByDisplayValue('LATE')).toBeNull();
  });

  it('a failure replaces the field by the error and focuses Close', async () => {
    fake.reject('make_invite', 'bu islem icin yonetici olmalisin');
    mount('davet');
    expect(await screen.findByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
    expect(screen.queryByRole('textbox')).toBeNull();
    const closes = screen.getAllByRole('button', { name: 'Kapat' });
    expect(closes[closes.length - 1]).toHaveFocus();
  });

  it('copying writes the clipboard; when that fails the code is selected and the user told why', async () => {
    fake.answer('make_invite', 'XYZ');
    const { user } = mount('davet');
    const field = screen.getByRole('textbox', { name: 'Davet kodu' }) as HTMLInputElement;
    await waitFor(() => expect(field).toHaveValue('XYZ'));
    const writeText = vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValueOnce(new Error('denied'));
    await user.click(screen.getByRole('button', { name: 'Kopyala' }));
    await waitFor(() => expect(field.selectionEnd).toBe(3));
    expect(screen.queryByRole('button', { name: 'Kopyalandı' })).toBeNull();
    // The user is told why the code is selected rather than copied.
    expect(screen.getByRole('status')).toHaveTextContent('Panoya yazılamadı; kod seçildi, Ctrl+C ile kopyalayabilirsin.');

    writeText.mockResolvedValueOnce(undefined);
    await user.click(screen.getByRole('button', { name: 'Kopyala' }));
    expect(await screen.findByRole('button', { name: 'Kopyalandı' })).toHaveAttribute('data-kopyalandi');
    expect(writeText).toHaveBeenLastCalledWith('XYZ');
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('error and voice-switch dialogs', () => {
  it('showError shows a core error message (translated) with Close focused', async () => {
    const { user, dialog } = mount({ hata: 'x' });
    act(() => showError(new CoreError({ code: 5, message: 'kanal bulunamadi', sourceType: 6, serverCode: 'nf' })));
    expect(screen.getByRole('alert')).toHaveTextContent('kanal bulunamadi');
    expect(screen.getByRole('dialog', { name: 'Bir sorun çıktı' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Kapat' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(dialog()).toBeNull();
  });

  it('any other object is an error request; unknown texts show nothing', () => {
    const { dialog } = mount('bilinmeyen' as DialogRequest);
    expect(dialog()).toBeNull();
    act(() => openDialog({ baska: 1 } as unknown as DialogRequest));
    expect(screen.getByRole('dialog', { name: 'Bir sorun çıktı' })).toBeInTheDocument();
  });

  it('with no host mounted, opening does nothing', () => {
    expect(() => showError('x')).not.toThrow();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('voice switch: Cancel is focused; Switch closes first and then continues', async () => {
    const order: string[] = [];
    const { user, dialog } = mount({
      sesGecisi: { eskiAd: 'Lobi', yeniAd: 'Oyun', gec: () => order.push(dialog() ? 'open' : 'closed') },
    });
    expect(screen.getByText('Şu an Lobi odasındasın. Oyun odasına geçersen Lobi odasından çıkarsın.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Geç' }));
    expect(order).toHaveLength(1);
    expect(dialog()).toBeNull();
  });

  it('a replaced dialog that finishes late does not close its successor', async () => {
    const held = deferred<Uint8Array>();
    fake.on('create_server', () => held.promise);
    const { user } = mount('sunucu');
    await user.type(screen.getByLabelText('Sunucu adı'), 'A{Enter}');
    act(() => openDialog('katil'));
    await act(async () => held.resolve(ack()));
    expect(screen.getByRole('dialog', { name: 'Davetle katıl' })).toBeInTheDocument();
  });
});
