import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MessageItem } from '../codec';
import { ack, errorEnvelope } from '../dialogs/test-envelopes';
import { DialogHost } from '../dialogs/DialogHost';
import { openModeration } from '../moderation';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot } from './test-snapshot';

vi.mock('../moderation', async (original) => ({
  ...(await original<typeof import('../moderation')>()),
  openModeration: vi.fn(),
}));

let fake: FakeBridge;

beforeEach(() => {
  vi.mocked(openModeration).mockClear();
  fake = new FakeBridge().answer('engelle', ack());
  installBridge(fake);
});
afterEach(() => installBridge(null));

const base: Partial<MessageItem> = { id: 'm1', authorLabel: 'veli', content: 'selam', authorId: 'u2', initial: 'V' };

function mount(extra: Partial<MessageItem>) {
  const user = userEvent.setup();
  render(
    <>
      <ChatColumn snapshot={chatSnapshot({ messages: [{ ...base, ...extra }] })} hidden={false} onOpenProfile={() => {}} />
      <DialogHost baseUrl="http://127.0.0.1:1" />
    </>,
  );
  return { user, button: () => screen.queryByRole('button', { name: 'Mesaj seçenekleri' }) };
}

const items = () => screen.queryAllByRole('menuitem').map((i) => [i.dataset.eylem, i.textContent, i.hasAttribute('data-tehlike')]);

describe('the menu offers what the roles allow', () => {
  it.each<[string, Partial<MessageItem>, [string, string, boolean][]]>([
    ['own message', { isMine: true, authorId: 'me', canDelete: true }, [['sil', 'Sil', true]]],
    ['another member', { canReport: true }, [['bildir', 'Bildir', false], ['engelle', 'Engelle', false]]],
    ['a blocked author', { canReport: true, authorBlocked: true }, [['bildir', 'Bildir', false], ['engel-kaldir', 'Engeli kaldır', false]]],
    ['owner on a member', { canReport: true, canDelete: true, canKickAuthor: true, canBanAuthor: true }, [
      ['bildir', 'Bildir', false], ['sil', 'Sil', true], ['zaman', 'Zaman aşımı', true], ['at', 'At', true],
      ['yasakla', 'Yasakla', true], ['engelle', 'Engelle', false],
    ]],
    ['system message', { authorId: '', canDelete: true }, [['sil', 'Sil', true]]],
  ])('%s', async (_, extra, expected) => {
    const { user, button } = mount(extra);
    await user.click(button()!);
    expect(items()).toEqual(expected);
  });

  it.each<[string, Partial<MessageItem>]>([
    ['own message without rights', { isMine: true, authorId: 'me' }],
    ['system message without rights', { authorId: '' }],
  ])('%s: no options button', (_, extra) => {
    const { button } = mount(extra);
    expect(button()).toBeNull();
  });
});

describe('choosing an item closes the menu and acts', () => {
  const all = { canReport: true, canDelete: true, deleteNeedsReason: true, canKickAuthor: true, canBanAuthor: true };
  it.each<[string, object]>([
    ['bildir', { kind: 'bildir', channelId: 'k1', message: expect.objectContaining({ id: 'm1', deleteNeedsReason: true }) }],
    ['sil', { kind: 'sil', channelId: 'k1', message: expect.objectContaining({ id: 'm1', deleteNeedsReason: true }) }],
    ['zaman', { kind: 'zaman', userId: 'u2', ad: 'veli' }],
    ['at', { kind: 'at', userId: 'u2', ad: 'veli' }],
    ['yasakla', { kind: 'yasakla', userId: 'u2', ad: 'veli' }],
    ['engelle', { kind: 'engelle', userId: 'u2', ad: 'veli' }],
  ])('%s opens its moderation dialog', async (code, request) => {
    const { user, button } = mount(all);
    await user.click(button()!);
    await user.click(document.querySelector(`[data-eylem="${code}"]`)!);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(vi.mocked(openModeration).mock.calls).toEqual([[request]]);
  });

  it('unblocks at once, without a dialog', async () => {
    const { user, button } = mount({ authorBlocked: true });
    await user.click(button()!);
    await user.click(document.querySelector('[data-eylem="engel-kaldir"]')!);
    expect(fake.callsOf('engelle').map((c) => c.args)).toEqual([{ kullaniciId: 'u2', engel: false }]);
    expect(openModeration).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows a failed unblock in the error dialog', async () => {
    fake.answer('engelle', errorEnvelope(5, 'engel kaldirilamadi'));
    const { user, button } = mount({ authorBlocked: true });
    await user.click(button()!);
    await act(async () => {
      fireEvent.click(document.querySelector('[data-eylem="engel-kaldir"]')!);
    });
    expect(await screen.findByRole('dialog')).toHaveTextContent('engel kaldirilamadi');
  });
});

describe('menu focus', () => {
  it('focuses the first item on opening; Escape closes and returns to the button', async () => {
    const { user, button } = mount({ canReport: true });
    await user.click(button()!);
    expect(button()).toHaveAttribute('aria-expanded', 'true');
    expect(document.activeElement).toBe(screen.getAllByRole('menuitem')[0]);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button());
    expect(openModeration).not.toHaveBeenCalled();
  });

  it('a press outside closes it without moving the focus', async () => {
    const { user, button } = mount({ canReport: true });
    await user.click(button()!);
    const field = document.querySelector<HTMLInputElement>('[data-alan="mesaj"]')!;
    await user.click(field);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(field);

    // A press on something that takes no focus leaves the focus alone too.
    await user.click(button()!);
    fireEvent.pointerDown(screen.getByText('selam'));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).not.toBe(button());
  });

  it('the button toggles the menu', async () => {
    const { user, button } = mount({ canReport: true });
    await user.click(button()!);
    await user.click(button()!);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('menu placement', () => {
  const rect = (top: number, bottom: number) => ({ top, bottom, left: 0, right: 0, width: 0, height: bottom - top, x: 0, y: top, toJSON: () => ({}) });

  // button top and bottom, menu bottom (when opened downwards), scroller 0-500
  it.each<[string, number, number, number, boolean]>([
    ['fits below', 100, 120, 300, false],
    ['runs past the bottom, more room above', 450, 470, 620, true],
    ['runs past the bottom, more room below', 100, 120, 620, false],
  ])('%s', async (_, buttonTop, buttonBottom, menuBottom, upwards) => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this.classList.contains('mesaj-kaydirici')) return rect(0, 500);
      if (this.classList.contains('mesaj-menusu')) return rect(buttonBottom + 4, menuBottom);
      if (this.classList.contains('mesaj-secenek-dugmesi')) return rect(buttonTop, buttonBottom);
      return rect(0, 0);
    });
    const { user, button } = mount({ canReport: true });
    await user.click(button()!);
    expect(screen.getByRole('menu').hasAttribute('data-yukari')).toBe(upwards);
  });
});
