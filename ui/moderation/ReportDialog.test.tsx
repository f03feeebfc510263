import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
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
  fake.answer('mesaj_bildir', ack(6));
  fake.answer('profil_bildir', ack(7));
  installBridge(fake);
});

afterEach(() => {
  installBridge(null);
});

const messageReport: ModerationRequest = { kind: 'bildir', channelId: 'k1', message: { id: 'm1', deleteNeedsReason: false } };
const profileReport: ModerationRequest = { kind: 'profil', userId: 'u5', ad: 'Yusufçuk' };
const NOTE = 'Ek açıklama (isteğe bağlı)';

function mount(request: ModerationRequest) {
  const user = userEvent.setup();
  render(<ModerationHost />);
  act(() => openModeration(request));
  return { user, dialog: () => screen.queryByRole('dialog') };
}

describe('report form', () => {
  it('lists the five categories in order, focuses the first, and sends nothing until one is chosen', async () => {
    const { user } = mount(messageReport);
    expect(screen.getByRole('dialog', { name: 'Mesajı bildir' })).toBeInTheDocument();
    expect(screen.getByText('Bildirim bu sunucunun yöneticilerine gider.')).toBeInTheDocument();
    const group = screen.getByRole('group', { name: 'Neden bildiriyorsun?' });
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => [(r as HTMLInputElement).value, r.parentElement!.textContent])).toEqual([
      ['spam', 'Spam'],
      ['taciz', 'Taciz veya zorbalık'],
      ['yasa_disi', 'Yasa dışı içerik'],
      ['zararli_baglanti', 'Zararlı bağlantı'],
      ['diger', 'Diğer'],
    ]);
    expect(group).toContainElement(radios[0]!);
    expect(radios[0]).toHaveFocus();
    expect(radios.some((r) => (r as HTMLInputElement).checked)).toBe(false);

    const send = screen.getByRole('button', { name: 'Gönder' });
    expect(send).toBeDisabled();
    await user.click(send);
    expect(fake.calls).toHaveLength(0);

    await user.click(screen.getByLabelText('Zararlı bağlantı'));
    expect(send).toBeEnabled();
    expect(screen.getByLabelText('Zararlı bağlantı').parentElement).toHaveAttribute('data-secili', '');
  });

  it('the note takes at most 1000 characters and shows its count', async () => {
    const { user } = mount(profileReport);
    const note = screen.getByLabelText(NOTE);
    expect(note).toHaveAttribute('maxLength', '1000');
    expect(screen.getByText('0/1000')).toBeInTheDocument();
    await user.type(note, 'sahte hesap');
    expect(screen.getByText('11/1000')).toBeInTheDocument();
  });

  // request, category label, typed note, command, arguments
  const rows: [ModerationRequest, string, string, string, Record<string, JsonValue>][] = [
    [messageReport, 'Spam', '  reklam yağmuru ', 'mesaj_bildir',
      { channelId: 'k1', messageId: 'm1', category: 'spam', note: 'reklam yağmuru' }],
    [messageReport, 'Yasa dışı içerik', '   ', 'mesaj_bildir',
      { channelId: 'k1', messageId: 'm1', category: 'yasa_disi', note: null }],
    [profileReport, 'Taciz veya zorbalık', '', 'profil_bildir', { userId: 'u5', category: 'taciz', note: null }],
    [profileReport, 'Diğer', 'taklit', 'profil_bildir', { userId: 'u5', category: 'diger', note: 'taklit' }],
  ];

  it.each(rows)('%j, %s, "%s" sends %s', async (request, category, note, command, args) => {
    const { user } = mount(request);
    await user.click(screen.getByLabelText(category));
    if (note) await user.type(screen.getByLabelText(NOTE), note);
    await user.click(screen.getByRole('button', { name: 'Gönder' }));
    await screen.findByRole('status');
    expect(fake.commandNames()).toEqual([command]);
    expect(fake.calls[0]!.args).toEqual(args);
  });

  it("a profile report names the person and says where it goes", () => {
    mount(profileReport);
    expect(screen.getByRole('dialog', { name: 'Yusufçuk adlı kişinin profilini bildir' })).toBeInTheDocument();
    expect(screen.getByText('Profil bildirimleri Pelmaris ekibine gider.')).toBeInTheDocument();
  });
});

describe('sending and its outcome', () => {
  it('while sending nothing closes it or changes; success thanks and offers one Close that takes the focus', async () => {
    const held = deferred<Uint8Array>();
    fake.on('mesaj_bildir', () => held.promise);
    const { user, dialog } = mount(messageReport);
    await user.click(screen.getByLabelText('Spam'));
    await user.click(screen.getByRole('button', { name: 'Gönder' }));

    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Kapat' })).toBeDisabled();
    expect(screen.getByLabelText('Taciz veya zorbalık')).toBeDisabled();
    expect(screen.getByLabelText(NOTE)).toBeDisabled();
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).not.toBeNull();

    await act(async () => held.resolve(ack()));
    expect(screen.getByRole('status')).toHaveTextContent('Bildirimin alındı, teşekkürler.');
    expect(screen.getByRole('dialog', { name: 'Mesajı bildir' })).toBeInTheDocument();
    expect(screen.queryByText('Bildirim bu sunucunun yöneticilerine gider.')).toBeNull();
    expect(screen.queryByRole('radio')).toBeNull();
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['Kapat']);
    expect(buttons[0]).toHaveFocus();
    await user.click(buttons[0]!);
    expect(dialog()).toBeNull();
    expect(fake.calls).toHaveLength(1);
  });

  it('Escape closes the form and the thank-you', async () => {
    const { user, dialog } = mount(profileReport);
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).toBeNull();

    act(() => openModeration(profileReport));
    await user.click(screen.getByLabelText('Spam'));
    await user.click(screen.getByRole('button', { name: 'Gönder' }));
    await screen.findByRole('status');
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).toBeNull();
  });

  // server answer, error shown
  const failures: [Uint8Array, string][] = [
    [errorEnvelope(5, 'bu mesaji zaten bildirdin', 'conflict'), 'Bunu zaten bildirdin.'],
    [errorEnvelope(5, 'kendi profilini bildiremezsin', 'forbidden'), 'kendi profilini bildiremezsin'],
    [errorEnvelope(6, 'sunucuya ulasilamadi'), 'sunucuya ulasilamadi'],
  ];

  it.each(failures)('a refusal returns to the form with its text (%#)', async (answer, shown) => {
    fake.answer('mesaj_bildir', answer);
    const { user } = mount(messageReport);
    await user.click(screen.getByLabelText('Taciz veya zorbalık'));
    await user.type(screen.getByLabelText(NOTE), 'ısrarla');
    await user.click(screen.getByRole('button', { name: 'Gönder' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(screen.getByLabelText('Taciz veya zorbalık')).toBeChecked();
    expect(screen.getByLabelText(NOTE)).toHaveValue('ısrarla');
    expect(screen.getByRole('button', { name: 'Gönder' })).toBeEnabled();

    // The next try clears the old error.
    fake.answer('mesaj_bildir', ack());
    await user.click(screen.getByRole('button', { name: 'Gönder' }));
    await screen.findByRole('status');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the answer to a replaced report changes nothing in the new one', async () => {
    const held = deferred<Uint8Array>();
    fake.on('mesaj_bildir', () => held.promise);
    const { user } = mount(messageReport);
    await user.click(screen.getByLabelText('Spam'));
    await user.click(screen.getByRole('button', { name: 'Gönder' }));
    act(() => openModeration(profileReport));
    await act(async () => held.resolve(errorEnvelope(5, 'bu mesaji zaten bildirdin', 'conflict')));
    expect(screen.getByRole('dialog', { name: 'Yusufçuk adlı kişinin profilini bildir' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Gönder' })).toBeDisabled();
    expect(screen.getAllByRole('radio')[0]).toHaveFocus();
  });
});
