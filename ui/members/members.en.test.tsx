// The member menu and the profile card in English: texts from the English
// table, and failures passed through the core-message translation.
import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ack, errorEnvelope } from '../dialogs/test-envelopes';
import { memberSnapshot } from './test-snapshot';
import { loadInEnglish } from '../testing/english';

const m = loadInEnglish(async (fake) => {
  fake.answer('profil_ac', ack());
  fake.answer('profil_kapat', ack());
  return {
    members: await import('./index'),
    dialogs: await import('../dialogs/DialogHost'),
    menu: await import('../dialogs/ContextMenu'),
  };
});

const REFUSED = 'bu islem icin yonetici olmalisin';

function mount() {
  const s = memberSnapshot({
    members: [
      { id: 'a', username: 'ayse', isMe: true, roleLabel: 'uye' },
      { id: 'k', username: 'frog', roleLabel: 'yonetici', isGuest: true, blocked: true, canKick: true },
    ],
    roles: [{ id: 'r1', name: 'Crew', color: '' }],
    card: { userId: 'k', username: 'frog', rank: 'moderator', rankOptions: ['member'], blocked: true, canTimeout: true },
  });
  render(
    <>
      <m.members.MemberList snapshot={s} />
      <m.members.ProfileCardPopover snapshot={s} onEditProfile={() => {}} />
      <m.dialogs.DialogHost baseUrl="https://sunucu.test" />
      <m.menu.ContextMenuHost />
    </>,
  );
  return userEvent.setup();
}

describe('in English', () => {
  it('rows, headings, menu and card use the English texts', async () => {
    mount();
    expect(document.querySelector('[data-grup]')).toHaveTextContent('Members — 2');
    expect(document.querySelector('[data-uye="a"]')).toHaveTextContent('ayse (you)member');
    expect(document.querySelector('[data-uye="k"] .uye-rolu')).toHaveTextContent(/^admin · guest$/);
    fireEvent.contextMenu(document.querySelector('[data-uye="k"]')!);
    const menu = await screen.findByRole('menu');
    expect(within(menu).getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Timeout', 'Kick', 'Unblock']);
    const card = screen.getByRole('dialog', { name: 'frog' });
    expect(within(card).getByRole('combobox', { name: 'Rank' })).toHaveDisplayValue('Moderator');
    expect(within(card).getByRole('button', { name: 'Unblock' })).toBeInTheDocument();
    expect(within(card).getByRole('button', { name: 'Timeout' })).toBeInTheDocument();
  });

  it('a refused rank change shows the translated message', async () => {
    m.fake.answer('uye_rutbe', errorEnvelope(5, REFUSED));
    const user = mount();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Rank' }), 'member');
    expect(await screen.findByRole('alert')).toHaveTextContent('You need to be an admin to do this');
  });

  it('a refused unblock from the member menu shows the translated message', async () => {
    m.fake.answer('engelle', errorEnvelope(5, REFUSED));
    const user = mount();
    fireEvent.contextMenu(document.querySelector('[data-uye="k"]')!);
    await user.click(await screen.findByRole('menuitem', { name: 'Unblock' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('You need to be an admin to do this');
  });
});
