// The friends page in English: refusals pass through the core-message
// translation (whole-text matches only), in the error dialog and in the
// removal question alike.
import { describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { errorEnvelope } from '../dialogs/test-envelopes';
import { loadInEnglish } from '../testing/english';

const m = loadInEnglish(async () => ({
  page: await import('./FriendsPage'),
  host: await import('../dialogs/DialogHost'),
  snap: await import('./test-snapshot'),
}));

function mount() {
  const friends = m.snap.friendsSnapshot({
    friends: [
      { userId: 'f1', displayName: 'Frog', online: true, relation: 'friend' },
      { userId: 'r1', displayName: 'Toad', handle: 'toad', relation: 'incoming' },
    ],
  }).friends;
  render(
    <>
      <m.page.FriendsPage friends={friends} />
      <m.host.DialogHost baseUrl="http://127.0.0.1:8080" />
    </>,
  );
  return userEvent.setup();
}

describe('in English', () => {
  it.each([
    ['arkadaslik bulunamadi', 'Friendship not found'],
    ['arkadaslik kabulu cozulemedi: once giris yapilmali', 'arkadaslik kabulu cozulemedi: once giris yapilmali'],
  ])('a refused accept shows "%s" as "%s"', async (message, shown) => {
    m.fake.answer('friend_accept', errorEnvelope(5, message, 'x'));
    const user = mount();
    await user.click(screen.getByRole('tab', { name: /^Pending/ }));
    expect(screen.getByText('@toad · Incoming request')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Accept' }));
    const dialog = await screen.findByRole('dialog', { name: 'Something went wrong' });
    expect(within(dialog).getByRole('alert').textContent).toBe(shown);
  });

  it('a refused removal is translated inside the question', async () => {
    m.fake.answer('friend_remove', errorEnvelope(5, 'arkadaslik bulunamadi', 'not_found'));
    const user = mount();
    await user.click(screen.getByRole('button', { name: 'Remove friend' }));
    const dialog = screen.getByRole('dialog', { name: 'Remove friend?' });
    expect(dialog).toHaveTextContent('Frog will be removed from your friends. Your message history stays.');
    await user.click(within(dialog).getByRole('button', { name: 'Remove friend' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Friendship not found');
  });
});
