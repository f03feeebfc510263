// Where the focus goes after a message's options menu has done its work: the
// chosen item leaves with the menu, so the menu's button takes the focus, and
// a dialog opened from it gives the focus back there when it closes. When the
// message itself goes away, the next message's button takes it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import type { MessageItem } from '../codec';
import { DialogHost } from '../dialogs/DialogHost';
import { ack } from '../dialogs/test-envelopes';
import { ModerationHost } from '../moderation';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot } from './test-snapshot';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  for (const command of ['mesaj_bildir', 'mesaj_sil', 'engelle']) fake.answer(command, ack());
  installBridge(fake);
});
afterEach(() => installBridge(null));

const MESSAGES: Partial<MessageItem>[] = ['m1', 'm2', 'm3'].map((id) => ({
  id,
  authorLabel: 'veli',
  content: `selam ${id}`,
  authorId: 'u2',
  initial: 'V',
  canReport: true,
  canDelete: true,
}));

function mount(messages: Partial<MessageItem>[] = MESSAGES) {
  const user = userEvent.setup();
  const tree = (shown: Partial<MessageItem>[]) => (
    <>
      <ChatColumn snapshot={chatSnapshot({ messages: shown })} hidden={false} onOpenProfile={() => {}} />
      <ModerationHost />
      <DialogHost baseUrl="http://127.0.0.1:1" />
    </>
  );
  const view = render(tree(messages));
  const optionsOf = (id: string) =>
    document.querySelector<HTMLElement>(`[data-mesaj-id="${id}"] [aria-label="Mesaj seçenekleri"]`)!;
  return { user, optionsOf, show: (next: Partial<MessageItem>[]) => view.rerender(tree(next)) };
}

/** Opens m2's menu from the keyboard and chooses `code` with Enter. */
async function choose(user: UserEvent, options: HTMLElement, code: string) {
  options.focus();
  await user.keyboard('{Enter}');
  const item = document.querySelector<HTMLElement>(`[role="menu"] [data-eylem="${code}"]`)!;
  for (let step = 0; step < 8 && document.activeElement !== item; step += 1) await user.keyboard('{ArrowDown}');
  await user.keyboard('{Enter}');
}

const dialog = () => screen.queryByRole('dialog');

describe('focus after the message menu', () => {
  it.each<[string, string, (user: UserEvent) => Promise<void>]>([
    ['the report dialog, closed with Escape', 'bildir', (user) => user.keyboard('{Escape}')],
    ['the report dialog, sent and closed', 'bildir', async (user) => {
      await user.keyboard(' ');
      await user.click(screen.getByRole('button', { name: 'Gönder' }));
      await user.click(await screen.findByRole('button', { name: 'Kapat' }));
    }],
    ['the block dialog, cancelled', 'engelle', (user) => user.click(screen.getByRole('button', { name: 'Vazgeç' }))],
    ['the delete dialog, cancelled', 'sil', (user) => user.keyboard('{Enter}')],
  ])('%s gives it back to the menu button', async (_, code, close) => {
    const { user, optionsOf } = mount();
    await choose(user, optionsOf('m2'), code);
    expect(dialog()).not.toBeNull();
    await close(user);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(document.activeElement).toBe(optionsOf('m2'));
  });

  it('unblocking at once leaves it on the menu button', async () => {
    const { user, optionsOf } = mount(MESSAGES.map((m) => ({ ...m, authorBlocked: true })));
    // A blocked author's message is revealed first.
    for (const reveal of screen.getAllByRole('button', { name: /göster/ })) await user.click(reveal);
    await choose(user, optionsOf('m2'), 'engel-kaldir');
    await waitFor(() => expect(fake.callsOf('engelle')).toHaveLength(1));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(optionsOf('m2'));
  });

  it('a deleted message hands it to the next message', async () => {
    const { user, optionsOf, show } = mount();
    await choose(user, optionsOf('m2'), 'sil');
    await user.click(screen.getByRole('button', { name: 'Sil' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(fake.callsOf('mesaj_sil')).toHaveLength(1);
    // The deletion reaches the view with the next snapshot.
    act(() => show(MESSAGES.filter((m) => m.id !== 'm2')));
    expect(document.activeElement).toBe(optionsOf('m3'));
  });
});
