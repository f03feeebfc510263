// The account page against the fake bridge: the blocked list and unblocking,
// logging out, and the account deletion with the core's refusal codes.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { emptyStateMirror } from '../../codec';
import { deferred } from '../../dialogs/test-envelopes';
import { yerlesim } from '../../layout';
import { installBridge, type Answer } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { envelope, errorEnvelope } from '../../testing/envelopes';
import { AccountPage } from './AccountPage';

let fake: FakeBridge;

const blocked = (...users: [string, string][]) =>
  JSON.stringify(users.map(([userId, username]) => ({ userId, username, avatar: '', initial: username[0] ?? '?' })));

beforeEach(() => {
  fake = new FakeBridge()
    .answer('engellenenler', blocked(['7', 'Kurbağa'], ['9', 'Semender']))
    .answer('engelle', envelope(6))
    .answer('logout', null)
    .answer('hesabi_sil', null);
  installBridge(fake);
  yerlesim.openSettings();
});

afterEach(() => {
  yerlesim.closeSettings();
  installBridge(null);
});

function show() {
  const user = userEvent.setup();
  const view = render(<AccountPage snapshot={{ ...emptyStateMirror(), username: 'Ali' }} />);
  const list = () => view.container.querySelector<HTMLElement>('[data-liste="engellenenler"]')!;
  const names = () => Array.from(list().querySelectorAll('[data-engelli-id]')).map((li) => [li.getAttribute('data-engelli-id'), li.querySelector('.hesap-ad')?.textContent]);
  return { ...view, user, list, names };
}

describe('blocked users', () => {
  it('loads the list when the page opens and lists each user with an unblock button', async () => {
    const v = show();
    await waitFor(() => expect(v.names()).toEqual([['7', 'Kurbağa'], ['9', 'Semender']]));
    expect(fake.callsOf('engellenenler')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Engellenen kullanıcılar' })).toBeInTheDocument();
    const row = v.list().querySelector<HTMLElement>('[data-engelli-id="9"]')!;
    expect(within(row).getByRole('button', { name: 'Engeli kaldır' })).toHaveAttribute('data-eylem', 'engel-kaldir');
  });

  it('lists nothing while loading, not even the empty text', async () => {
    const answer = deferred<Answer>();
    fake.on('engellenenler', () => answer.promise);
    const v = show();
    expect(v.names()).toEqual([]);
    expect(screen.queryByText('Kimseyi engellemedin.')).toBeNull();
    await act(async () => answer.resolve(blocked(['7', 'Kurbağa'])));
    expect(v.names()).toEqual([['7', 'Kurbağa']]);
  });

  it.each([
    ['an empty list', (f: FakeBridge) => f.answer('engellenenler', '[]')],
    ['a failed load', (f: FakeBridge) => f.reject('engellenenler', 'once giris yapilmali')],
    ['an answer that is no list', (f: FakeBridge) => f.answer('engellenenler', '{"userId":"7"}')],
    ['an unreadable answer', (f: FakeBridge) => f.answer('engellenenler', 'bozuk')],
  ])('%s shows the empty text', async (_n, arrange) => {
    arrange(fake);
    const v = show();
    expect(await screen.findByText('Kimseyi engellemedin.')).toBeInTheDocument();
    expect(v.names()).toEqual([]);
  });

  it('unblocking sends engelle with engel false, then reloads the list', async () => {
    const v = show();
    await waitFor(() => expect(v.names()).toHaveLength(2));
    fake.answer('engellenenler', blocked(['9', 'Semender']));
    const row = v.list().querySelector<HTMLElement>('[data-engelli-id="7"]')!;
    await v.user.click(within(row).getByRole('button', { name: 'Engeli kaldır' }));
    expect(fake.callsOf('engelle').map((c) => c.args)).toEqual([{ kullaniciId: '7', engel: false }]);
    await waitFor(() => expect(v.names()).toEqual([['9', 'Semender']]));
    expect(fake.callsOf('engellenenler')).toHaveLength(2);
  });

  it.each([
    ['an error envelope', (f: FakeBridge) => f.answer('engelle', errorEnvelope({ code: 5, message: 'yasak' }))],
    ['a rejection', (f: FakeBridge) => f.reject('engelle', 'sunucuya bagli degil')],
  ])('a failed unblock (%s) is ignored: no reload, no error', async (_n, arrange) => {
    const v = show();
    await waitFor(() => expect(v.names()).toHaveLength(2));
    arrange(fake);
    await v.user.click(within(v.list()).getAllByRole('button', { name: 'Engeli kaldır' })[0]!);
    await act(async () => {});
    expect(fake.callsOf('engelle')).toHaveLength(1);
    expect(fake.callsOf('engellenenler')).toHaveLength(1);
    expect(v.names()).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('log out', () => {
  it('shows the user name, closes the overlay and sends logout', async () => {
    const v = show();
    expect(v.container.querySelector('.hesap-satiri')).toHaveTextContent('Ali');
    await v.user.click(screen.getByRole('button', { name: 'Çıkış yap' }));
    expect(yerlesim.isSettingsOpen()).toBe(false);
    expect(fake.callsOf('logout')).toHaveLength(1);
  });
});

describe('account deletion', () => {
  async function openDialog() {
    const v = show();
    await v.user.click(screen.getByRole('button', { name: 'Hesabımı sil' }));
    const dialog = screen.getByRole('dialog', { name: 'Hesabın silinsin mi?' });
    const password = within(dialog).getByLabelText('Onaylamak için parolan');
    const confirm = within(dialog).getByRole('button', { name: 'Hesabı kalıcı sil' });
    return { ...v, dialog, password, confirm };
  }

  it('opens a danger confirmation with a password field and no reason field', async () => {
    const v = await openDialog();
    expect(v.password).toHaveAttribute('type', 'password');
    expect(v.password).toHaveAttribute('autocomplete', 'current-password');
    expect(within(v.dialog).queryByRole('textbox')).toBeNull();
    expect(v.dialog).toHaveTextContent('Bu işlem geri alınamaz.');
    expect(v.confirm).toHaveAttribute('data-tehlike');
  });

  it('cannot be confirmed while the password is empty', async () => {
    const v = await openDialog();
    expect(v.confirm).toBeDisabled();
    await v.user.click(v.confirm);
    expect(fake.callsOf('hesabi_sil')).toHaveLength(0);
    await v.user.type(v.password, 'x');
    expect(v.confirm).toBeEnabled();
    await v.user.clear(v.password);
    expect(v.confirm).toBeDisabled();
  });

  it('sends the password as typed; success closes the dialog and the overlay', async () => {
    const v = await openDialog();
    await v.user.type(v.password, ' gizli parola ');
    await v.user.click(v.confirm);
    expect(fake.callsOf('hesabi_sil').map((c) => c.args)).toEqual([{ parola: ' gizli parola ' }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(yerlesim.isSettingsOpen()).toBe(false);
  });

  it.each([
    ['wrong password', '{"kod":"wrong_password","mesaj":"parola hatali"}', 'Parola hatalı.'],
    [
      'owned servers: everything after the first ": ", further colons kept',
      '{"kod":"owns_servers","mesaj":"sahibi oldugun sunucular var: Gölet: Eski, Bataklık"}',
      'Önce sahibi olduğun sunucuları başkasına devret ya da sil: Gölet: Eski, Bataklık',
    ],
    [
      'owned servers without a ": " keep the whole message',
      '{"kod":"owns_servers","mesaj":"Gölet"}',
      'Önce sahibi olduğun sunucuları başkasına devret ya da sil: Gölet',
    ],
    ['another code: its message', '{"kod":"server_error","mesaj":"sunucu hatasi"}', 'sunucu hatasi'],
    ['another code without a message: the raw text', '{"kod":"x","mesaj":""}', '{"kod":"x","mesaj":""}'],
    ['not JSON: the raw text', 'sunucuya bagli degil', 'sunucuya bagli degil'],
    ['JSON without a code: the raw text', '{"mesaj":"m"}', '{"mesaj":"m"}'],
  ])('refused (%s): the dialog stays open with the text', async (_n, failure, shown) => {
    fake.reject('hesabi_sil', failure);
    const v = await openDialog();
    await v.user.type(v.password, 'parola1');
    await v.user.click(v.confirm);
    expect(await within(v.dialog).findByRole('alert')).toHaveTextContent(shown, { normalizeWhitespace: false });
    expect(within(v.dialog).getByRole('alert').textContent).toBe(shown);
    expect(screen.getByRole('dialog')).toBe(v.dialog);
    expect(yerlesim.isSettingsOpen()).toBe(true);
  });

  it('stays usable after a refusal: a second try with another password goes through', async () => {
    fake.reject('hesabi_sil', '{"kod":"wrong_password","mesaj":""}');
    const v = await openDialog();
    await v.user.type(v.password, 'yanlis');
    await v.user.click(v.confirm);
    await within(v.dialog).findByText('Parola hatalı.');
    fake.answer('hesabi_sil', null);
    await v.user.clear(v.password);
    await v.user.type(v.password, 'dogru');
    await v.user.click(v.confirm);
    expect(fake.callsOf('hesabi_sil').map((c) => c.args)).toEqual([{ parola: 'yanlis' }, { parola: 'dogru' }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('closing the dialog forgets the password and sends nothing', async () => {
    const v = await openDialog();
    await v.user.type(v.password, 'gizli');
    await v.user.click(within(v.dialog).getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await v.user.click(screen.getByRole('button', { name: 'Hesabımı sil' }));
    expect(screen.getByLabelText('Onaylamak için parolan')).toHaveValue('');
    expect(fake.callsOf('hesabi_sil')).toHaveLength(0);
    expect(yerlesim.isSettingsOpen()).toBe(true);
  });
});
