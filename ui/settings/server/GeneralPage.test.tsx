import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode } from 'react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ServerItem } from '../../codec';
import type { DecodedImage, Raster } from '../../cropper';
import { ack, deferred, errorEnvelope } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { GeneralPage } from './GeneralPage';
import { serverSnapshot } from './test-fixtures';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  for (const command of ['sunucu_adi_yaz', 'sunucu_simgesi_yukle', 'sunucu_simgesi_kaldir', 'sunucu_sil']) {
    fake.answer(command, ack());
  }
  installBridge(fake);
});

afterEach(() => installBridge(null));

const PNG = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);

/** Decodes every file to 512 × 512 and encodes every output as PNG; "bad.png" does not decode. */
function raster(): Raster {
  return {
    decode: (file) =>
      (file as File).name === 'bad.png'
        ? Promise.reject(new Error('bad'))
        : Promise.resolve<DecodedImage>({ width: 512, height: 512, source: {} as CanvasImageSource, close() {} }),
    createCanvas: () => ({
      width: 0,
      height: 0,
      getContext: () => ({ imageSmoothingEnabled: false, imageSmoothingQuality: 'low', drawImage() {} }),
      toBlob: (callback) => callback({ arrayBuffer: async () => PNG.buffer } as unknown as Blob),
    }),
    objectUrl: () => 'blob:test',
    revokeObjectUrl() {},
  };
}

function mount(server: Partial<ServerItem> = {}) {
  const closeOverlay = vi.fn();
  const page = (s: Partial<ServerItem>) => (
    <StrictMode>
      <GeneralPage snapshot={serverSnapshot(s)} closeOverlay={closeOverlay} raster={raster()} />
    </StrictMode>
  );
  const view = render(page(server));
  return {
    user: userEvent.setup(),
    closeOverlay,
    rerender: (s: Partial<ServerItem>) => view.rerender(page(s)),
    container: view.container,
  };
}

const nameField = () => screen.getByLabelText('Sunucu adı') as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: 'Kaydet' });
const fileInput = (container: HTMLElement) => container.querySelector<HTMLInputElement>('input[type=file]')!;

describe('icon row', () => {
  it.each([
    [{ icon: 'virazav://simge/1' }, 'img', false],
    [{ icon: '', initial: 'G' }, 'G', true],
    [{ icon: '', initial: '' }, '?', true],
  ])('%j shows %s', (server, shown, empty) => {
    const { container } = mount(server);
    const preview = container.querySelector('.sunucu-simge-onizleme')!;
    expect(preview.hasAttribute('data-bos')).toBe(empty);
    if (shown === 'img') expect(preview.querySelector('img')).toHaveAttribute('src', 'virazav://simge/1');
    else expect(preview).toHaveTextContent(shown);
    expect(screen.queryByRole('button', { name: 'Simgeyi kaldır' }) !== null).toBe(!empty);
  });

  it('offers PNG, JPEG and GIF; a chosen file goes through the square cropper and its bytes are uploaded', async () => {
    const { user, container } = mount();
    const input = fileInput(container);
    expect(input).toHaveAttribute('accept', 'image/png,image/jpeg,image/gif');
    await user.upload(input, new File(['x'], 'icon.png', { type: 'image/png' }));
    expect(input.value).toBe('');
    const cropper = await screen.findByRole('dialog', { name: 'Görseli yerleştir' });
    expect(cropper).toHaveAttribute('data-kirpici', 'avatar');
    await user.click(within(cropper).getByRole('button', { name: 'Kaydet' }));
    await waitFor(() => expect(fake.callsOf('sunucu_simgesi_yukle')).toHaveLength(1));
    expect(fake.callsOf('sunucu_simgesi_yukle')[0]!.body).toEqual(PNG);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('the same file can be chosen again after a cancel, and a cancel sends nothing', async () => {
    const { user, container } = mount();
    const file = new File(['x'], 'icon.png', { type: 'image/png' });
    await user.upload(fileInput(container), file);
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.upload(fileInput(container), file);
    expect(await screen.findByRole('dialog', { name: 'Görseli yerleştir' })).toBeInTheDocument();
    expect(fake.calls).toHaveLength(0);
  });

  it("an undecodable file shows the cropper's error in the page's error line", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { user, container } = mount();
    await user.upload(fileInput(container), new File(['x'], 'bad.png', { type: 'image/png' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Görsel açılamadı. PNG, JPEG ya da GIF seç.');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.calls).toHaveLength(0);
  });

  it('a successful icon change clears the status line; a failure shows the error and clears it', async () => {
    const { user } = mount({ icon: 'virazav://simge/1' });
    await user.clear(nameField());
    await user.type(nameField(), 'Bataklık{Enter}');
    expect(await screen.findByRole('status')).toHaveTextContent('Kaydedildi');
    await user.click(screen.getByRole('button', { name: 'Simgeyi kaldır' }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(fake.callsOf('sunucu_simgesi_kaldir')[0]!.args).toEqual({});
    fake.answer('sunucu_simgesi_kaldir', errorEnvelope(5, 'bu islem icin yonetici olmalisin'));
    await user.click(screen.getByRole('button', { name: 'Simgeyi kaldır' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
  });
});

describe('name', () => {
  it('starts with the server name, takes at most 64 characters, and saves the trimmed name', async () => {
    const { user } = mount();
    expect(nameField()).toHaveValue('Gölet');
    expect(nameField()).toHaveAttribute('data-alan', 'sunucu-adi');
    expect(nameField()).toHaveAttribute('maxLength', '64');
    await user.clear(nameField());
    await user.type(nameField(), '  Büyük Gölet ');
    await user.click(saveButton());
    await waitFor(() => expect(fake.callsOf('sunucu_adi_yaz')).toHaveLength(1));
    expect(fake.calls[0]!.args).toEqual({ name: 'Büyük Gölet' });
    expect(await screen.findByRole('status')).toHaveTextContent('Kaydedildi');
  });

  it.each([
    ['', true],
    ['   ', true],
    ['Gölet', true],
    ['  Gölet  ', true],
    ['gölet', false],
    ['Gölet 2', false],
  ])('%j: Save disabled %s, and Enter sends only a real change', async (typed, disabled) => {
    const { user } = mount();
    await user.clear(nameField());
    if (typed) await user.type(nameField(), typed);
    expect(saveButton()).toHaveProperty('disabled', disabled);
    await user.type(nameField(), '{Enter}');
    await act(async () => {});
    expect(fake.callsOf('sunucu_adi_yaz')).toHaveLength(disabled ? 0 : 1);
  });

  it('typing clears the status line; a failure shows the error and clears the status', async () => {
    const { user } = mount();
    await user.type(nameField(), '!{Enter}');
    expect(await screen.findByRole('status')).toBeInTheDocument();
    await user.type(nameField(), '?');
    expect(screen.queryByRole('status')).toBeNull();
    await user.type(nameField(), '{Enter}');
    expect(await screen.findByRole('status')).toBeInTheDocument();
    fake.answer('sunucu_adi_yaz', errorEnvelope(5, 'sunucu adi 1-64 karakter olmali'));
    await user.type(nameField(), 'x{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('sunucu adi 1-64 karakter olmali');
    expect(screen.queryByRole('status')).toBeNull();
    fake.answer('sunucu_adi_yaz', ack());
    await user.type(nameField(), 'y{Enter}');
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByRole('status')).toHaveTextContent('Kaydedildi');
  });

  it.each([
    ['a click', async (user: ReturnType<typeof userEvent.setup>) => user.click(saveButton())],
    ['Enter on the button', async (user: ReturnType<typeof userEvent.setup>) => {
      saveButton().focus();
      await user.keyboard('{Enter}');
    }],
  ])('Save by %s: once the name is saved and Save is disabled, the focus is in the field, not on the page', async (_, press) => {
    const { user, rerender } = mount();
    await user.clear(nameField());
    await user.type(nameField(), 'Sazlık');
    await press(user);
    await waitFor(() => expect(fake.callsOf('sunucu_adi_yaz')).toHaveLength(1));
    rerender({ name: 'Sazlık' });
    await screen.findByRole('status');
    expect(saveButton()).toBeDisabled();
    expect(nameField()).toHaveFocus();
  });

  it('a rename from the server reaches the field, except while the user is typing in it', async () => {
    const { user, rerender } = mount();
    rerender({ name: 'Sazlık' });
    expect(nameField()).toHaveValue('Sazlık');
    await user.type(nameField(), ' taslak');
    rerender({ name: 'Kamışlık' });
    expect(nameField()).toHaveValue('Sazlık taslak');
    expect(saveButton()).toBeEnabled();
  });
});

describe('danger zone', () => {
  it('is shown to the owner only', () => {
    mount({ isOwner: false });
    expect(screen.queryByText('Tehlikeli bölge')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Sunucuyu sil' })).toBeNull();
    mount({ isOwner: true });
    expect(screen.getByText('Tehlikeli bölge')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sunucuyu sil' })).toBeInTheDocument();
  });

  async function openDelete(user: ReturnType<typeof userEvent.setup>) {
    await user.click(screen.getByRole('button', { name: 'Sunucuyu sil' }));
    const dialog = screen.getByRole('dialog', { name: 'Sunucuyu sil' });
    const field = within(dialog).getByLabelText('Onaylamak için sunucunun adını yaz: Gölet');
    const confirm = within(dialog).getByRole('button', { name: 'Sunucuyu kalıcı olarak sil' });
    return { dialog, field, confirm };
  }

  it.each([
    ['Gölet', true],
    ['  Gölet  ', true],
    ['gölet', false],
    ['GÖLET', false],
    ['Göle', false],
    ['', false],
  ])('typing %j enables the confirm button: %s', async (typed, enabled) => {
    const { user } = mount({ isOwner: true });
    const { dialog, field, confirm } = await openDelete(user);
    expect(within(dialog).getByText(/kalıcı olarak silinir/)).toBeInTheDocument();
    expect(field).toHaveAttribute('data-alan', 'sunucu-sil-onay');
    expect(field).toHaveAttribute('autocomplete', 'off');
    if (typed) await user.type(field, typed);
    expect(confirm).toHaveProperty('disabled', !enabled);
  });

  it('confirming sends the trimmed typed name and then closes the overlay', async () => {
    const held = deferred<Uint8Array>();
    fake.on('sunucu_sil', () => held.promise);
    const { user, closeOverlay } = mount({ isOwner: true });
    const { field, confirm } = await openDelete(user);
    await user.type(field, ' Gölet ');
    await user.click(confirm);
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([['sunucu_sil', { onayAdi: 'Gölet' }]]);
    expect(closeOverlay).not.toHaveBeenCalled();
    await act(async () => held.resolve(ack()));
    expect(closeOverlay).toHaveBeenCalledTimes(1);
  });

  it('a name with direction controls is confirmed by its letters, and the name itself goes with the command', async () => {
    fake.on('sunucu_sil', () => Promise.resolve(ack()));
    const name = '\u202EGölet';
    const { user } = mount({ isOwner: true, name });
    await user.click(screen.getByRole('button', { name: 'Sunucuyu sil' }));
    const dialog = screen.getByRole('dialog', { name: 'Sunucuyu sil' });
    const field = within(dialog).getByRole('textbox');
    const confirm = within(dialog).getByRole('button', { name: 'Sunucuyu kalıcı olarak sil' });
    await user.type(field, 'Gölet');
    expect(confirm).toBeEnabled();
    await user.click(confirm);
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([['sunucu_sil', { onayAdi: name }]]);
  });

  it('a refusal stays in the dialog and leaves the overlay open; closing forgets the typed text', async () => {
    fake.answer('sunucu_sil', errorEnvelope(5, 'bu kaynakta yetkin yok'));
    const { user, closeOverlay } = mount({ isOwner: true });
    let { dialog, field, confirm } = await openDelete(user);
    await user.type(field, 'Gölet');
    await user.click(confirm);
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('bu kaynakta yetkin yok');
    expect(closeOverlay).not.toHaveBeenCalled();
    await user.click(within(dialog).getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    ({ field, confirm } = await openDelete(user));
    expect(field).toHaveValue('');
    expect(confirm).toBeDisabled();
  });
});

describe('without an active server', () => {
  it('renders nothing on the home view', () => {
    const { container } = render(<GeneralPage snapshot={{ ...serverSnapshot(), homeActive: true }} />);
    expect(container).toBeEmptyDOMElement();
  });
});
