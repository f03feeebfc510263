// The profile and account pages in English: failures pass through the
// core-message translation, the deletion codes get their English texts.
import { describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { loadInEnglish } from '../../testing/english';

const m = loadInEnglish(async (fake) => {
  fake.answer('discord_durum', false).answer('engellenenler', '[]');
  const { emptyStateMirror } = await import('../../codec');
  const base = emptyStateMirror();
  return {
    pages: await import('./index'),
    mirror: { ...base, username: 'Ali', myProfile: null },
    errorEnvelope: (await import('../../testing/envelopes')).errorEnvelope,
  };
});

describe('profile page in English', () => {
  it('shows a translated name refusal and the English short-name text', async () => {
    m.fake.answer('profil_ad_yaz', m.errorEnvelope({ code: 5, message: 'gorunen ad 2-32 karakter olmali' }));
    const user = userEvent.setup();
    const { container } = render(<m.pages.ProfilePage snapshot={m.mirror} />);
    const field = container.querySelector<HTMLInputElement>('[data-alan="gorunen-ad"]')!;
    await user.type(field, 'x');
    await user.tab();
    expect(screen.getByRole('alert')).toHaveTextContent('Display name must be at least 2 characters.');
    await user.type(field, 'yz');
    await user.tab();
    expect(await screen.findByText('Display name must be 2-32 characters')).toHaveAttribute('role', 'alert');
  });

  it('shows an image failure inside the English image text, translated', async () => {
    m.fake.answer('profil_gorsel_kaldir', m.errorEnvelope({ code: 6, message: 'sunucuya ulasilamadi' }));
    const user = userEvent.setup();
    render(<m.pages.ProfilePage snapshot={{ ...m.mirror, myProfile: { ...profileStub(), avatar: 'virazav://a' } }} />);
    await user.click(screen.getByRole('button', { name: 'Remove avatar' }));
    expect(await screen.findByText("Image upload failed: Can't reach the server")).toHaveAttribute('role', 'alert');
  });
});

describe('account deletion in English', () => {
  it.each([
    ['{"kod":"wrong_password","mesaj":"parola hatali"}', 'Wrong password.'],
    ['{"kod":"owns_servers","mesaj":"sunucular: Gölet, Bataklık"}', 'First transfer or delete the servers you own: Gölet, Bataklık'],
    ['{"kod":"unreachable","mesaj":"sunucuya ulasilamadi"}', "Can't reach the server"],
    ['sunucuya ulasilamadi', "Can't reach the server"],
  ])('%s shows "%s"', async (failure, shown) => {
    m.fake.reject('hesabi_sil', failure);
    const user = userEvent.setup();
    render(<m.pages.AccountPage snapshot={m.mirror} />);
    await user.click(screen.getByRole('button', { name: 'Delete my account' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete your account?' });
    await user.type(within(dialog).getByLabelText('Your password to confirm'), 'p');
    await user.click(within(dialog).getByRole('button', { name: 'Delete account permanently' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(shown);
  });
});

function profileStub() {
  return {
    userId: 'u1', username: 'Ali', avatar: '', banner: '', bio: '', roleLabel: '', joined: '', isMe: true,
    initial: 'A', canKick: false, canBan: false, canReport: false, handle: '', canTimeout: false,
    timeoutUntilMs: 0, roles: [], rank: '', rankOptions: [], canTransfer: false, canAssignRoles: false,
    blocked: false,
  };
}
