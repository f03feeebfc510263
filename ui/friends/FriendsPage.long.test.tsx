import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { FriendItem } from '../codec';
import { giveListSize } from '../testing/list-size';
import { FriendsPage } from './FriendsPage';

const friends: FriendItem[] = Array.from({ length: 1000 }, (_, i) => ({
  userId: `f${i}`, displayName: `Arkadas${i}`, handle: '', avatar: '', initial: 'A', online: i % 2 === 0,
  relation: 'friend',
}));

describe('a long friends list', () => {
  it('renders only the entries around the view, each with its place among the shown entries', async () => {
    giveListSize(520, 52);
    render(<FriendsPage friends={friends} />);
    const items = () => screen.getAllByRole('listitem');
    // The online tab shows every other friend.
    expect(items()[0]).toHaveAttribute('aria-setsize', '500');
    expect(items().length).toBeLessThan(40);
    await userEvent.setup().click(screen.getByRole('tab', { name: 'Tümü' }));
    expect(items()[0]).toHaveAttribute('aria-setsize', '1000');
    const list = screen.getByRole('list');
    act(() => {
      list.scrollTop = 900 * 52;
      fireEvent.scroll(list);
    });
    const shown = items();
    expect(shown.map((item) => item.querySelector('[data-kullanici]')?.getAttribute('data-kullanici'))).toContain('f905');
    expect(shown.find((item) => item.getAttribute('aria-posinset') === '906')).toHaveTextContent('Arkadas905');
    expect(document.querySelector('[data-kullanici="f0"]')).toBeNull();
  });
});
