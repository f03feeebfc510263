import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ack, deferred, errorEnvelope } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import type { Answer } from '../platform/bridge';
import { FakeBridge } from '../platform/fake-bridge';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot, type ChatSpec } from './test-snapshot';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge().answer('send_message', ack(4));
  installBridge(fake);
});
afterEach(() => {
  installBridge(null);
  vi.useRealTimers();
});

function mount(spec: ChatSpec = {}) {
  const user = userEvent.setup();
  const view = render(<ChatColumn snapshot={chatSnapshot(spec)} hidden={false} onOpenProfile={() => {}} />);
  const update = (next: ChatSpec) =>
    view.rerender(<ChatColumn snapshot={chatSnapshot(next)} hidden={false} onOpenProfile={() => {}} />);
  const field = () => document.querySelector<HTMLInputElement>('[data-alan="mesaj"]')!;
  return { user, update, field };
}

const sent = () => fake.callsOf('send_message').map((c) => c.args?.content);
const counter = () => document.querySelector<HTMLElement>('.mesaj-sayaci');
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

describe('sending', () => {
  it.each([
    ['plain text', 'merhaba', 'merhaba'],
    ['blanks around', '   selam dunya  ', 'selam dunya'],
    ['inner blanks kept', 'a   b', 'a   b'],
  ])('%s: Enter sends the trimmed text and empties the field', async (_, typed, content) => {
    const { user, field } = mount();
    await user.type(field(), typed);
    await user.keyboard('{Enter}');
    expect(sent()).toEqual([content]);
    expect(field().value).toBe('');
  });

  it.each([['{Enter}'], ['{Shift>}{Enter}{/Shift}']])('the single-line field sends on %s and never holds a line break', async (keys) => {
    const { user, field } = mount();
    await user.type(field(), 'bir');
    await user.keyboard(keys);
    expect(sent()).toEqual(['bir']);
    expect(field().value).not.toContain('\n');
  });

  it('sends nothing for an empty field or blanks only, and keeps the blanks', async () => {
    const { user, field } = mount();
    await user.click(field());
    await user.keyboard('{Enter}');
    await user.type(field(), '   ');
    await user.keyboard('{Enter}');
    expect(sent()).toEqual([]);
    expect(field().value).toBe('   ');
  });

  it('other keys do not send', async () => {
    const { user, field } = mount();
    await user.type(field(), 'abc{Tab}');
    expect(sent()).toEqual([]);
  });

  it('lets an open shortcode list take Enter instead of sending', async () => {
    const { user, field } = mount();
    await user.type(field(), ':mutl');
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(sent()).toEqual([]);
    expect(field().value).toBe(':mutlu: ');
    expect(screen.queryByRole('listbox')).toBeNull();
    await user.keyboard('{Enter}');
    expect(sent()).toEqual([':mutlu:']);
  });
});

describe('limits and the counter', () => {
  it.each<[number, string | null, boolean]>([
    [1799, null, false],
    [1800, '200', false],
    [1999, '1', false],
    [2000, '0', true],
  ])('%d characters show %s', async (length, shown, atLimit) => {
    const { user, field } = mount();
    await user.click(field());
    await user.paste('x'.repeat(length));
    expect(counter()?.textContent ?? null).toBe(shown);
    expect(counter()?.hasAttribute('data-sinirda') ?? false).toBe(atLimit);
  });

  it('takes at most 2000 characters and sends all of them', async () => {
    const { user, field } = mount();
    await user.click(field());
    await user.paste('y'.repeat(2005));
    expect(field().value).toHaveLength(2000);
    await user.keyboard('{Enter}');
    expect(sent()).toEqual(['y'.repeat(2000)]);
    expect(counter()).toBeNull();
  });
});

describe('a failed send', () => {
  it('puts the trimmed text back and shows the core\'s message until the next attempt', async () => {
    fake.answer('send_message', errorEnvelope(1, 'mesaj gonderme cozulemedi: gateway baglantisi yok'));
    const { user, field } = mount();
    await user.type(field(), '  kayip olmasin ');
    await user.keyboard('{Enter}');
    expect(field().value).toBe('kayip olmasin');
    expect(alertText()).toBe('mesaj gonderme cozulemedi: gateway baglantisi yok');
    expect(counter()).toBeNull();

    fake.answer('send_message', ack(4));
    await user.keyboard('{Enter}');
    expect(sent()).toEqual(['kayip olmasin', 'kayip olmasin']);
    expect(alertText()).toBeNull();
    expect(field().value).toBe('');
  });

  it('shows a plain rejection text as well', async () => {
    fake.reject('send_message', 'aktif kanal yok');
    const { user, field } = mount();
    await user.type(field(), 'x{Enter}');
    expect(alertText()).toBe('aktif kanal yok');
    expect(field().value).toBe('x');
  });

  it('restores the length for the counter', async () => {
    fake.answer('send_message', errorEnvelope(1, 'hata'));
    const { user, field } = mount();
    await user.click(field());
    await user.paste('z'.repeat(1900));
    await user.keyboard('{Enter}');
    expect(field().value).toHaveLength(1900);
    expect(counter()?.textContent).toBe('100');
  });
});

describe('while a send is under way', () => {
  it('sends nothing more and keeps the field from changing, so a failure loses nothing', async () => {
    const answer = deferred<Answer>();
    fake.on('send_message', () => answer.promise);
    const { user, field } = mount();
    await user.type(field(), 'ilk{Enter}');
    expect(field()).toHaveAttribute('readonly');
    await user.type(field(), 'ikinci{Enter}');
    expect(sent()).toEqual(['ilk']);
    await act(async () => answer.resolve(errorEnvelope(1, 'olmadi')));
    expect(field().value).toBe('ilk');
    expect(field()).not.toHaveAttribute('readonly');
    await user.keyboard('{Enter}');
    expect(sent()).toEqual(['ilk', 'ilk']);
  });

  it('keeps the text until the server has the message, and says it is on its way when that takes long', async () => {
    const answer = deferred<Answer>();
    fake.on('send_message', () => answer.promise);
    const { user, field } = mount();
    await user.type(field(), ' yolda {Enter}');
    expect(field().value).toBe('yolda');
    expect(screen.queryByText('Gönderiliyor…')).toBeNull();
    expect(await screen.findByText('Gönderiliyor…')).toHaveAttribute('role', 'status');
    expect(field()).toHaveAttribute('data-gonderiliyor');
    await act(async () => answer.resolve(ack(4)));
    expect(field().value).toBe('');
    expect(screen.queryByText('Gönderiliyor…')).toBeNull();
    expect(field()).not.toHaveAttribute('data-gonderiliyor');
  });
});

describe('when the field is locked', () => {
  it.each<[string, ChatSpec, string]>([
    ['not connected', { isConnected: false }, 'Önce sunucuya bağlan'],
    ['timed out', { myTimeoutUntilMs: Date.now() + 3_600_000 }, 'Mesaj yaz…'],
  ])('%s: disabled with its placeholder, the picker too', (_, spec, placeholder) => {
    const { field } = mount(spec);
    expect(field()).toBeDisabled();
    expect(field()).toHaveAttribute('placeholder', placeholder);
    expect(screen.getByRole('button', { name: 'Emoji ekle' })).toBeDisabled();
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(sent()).toEqual([]);
  });

  it('gives the focus back when the connection comes back, unless it went elsewhere', async () => {
    const { user, field, update } = mount();
    await user.click(field());
    // The browser takes the focus from a field that turns disabled, to the page.
    const toThePage = () => {
      document.body.tabIndex = -1;
      document.body.focus();
      document.body.removeAttribute('tabindex');
    };
    update({ isConnected: false });
    act(toThePage);
    expect(field()).not.toHaveFocus();
    update({ isConnected: true });
    expect(field()).toHaveFocus();

    update({ isConnected: false });
    act(toThePage);
    const elsewhere = document.body.appendChild(document.createElement('button'));
    act(() => elsewhere.focus());
    update({ isConnected: true });
    expect(elsewhere).toHaveFocus();
    elsewhere.remove();
  });

  it('keeps unsent text while the connection drops and comes back', async () => {
    const { user, field, update } = mount();
    await user.type(field(), 'taslak');
    update({ isConnected: false });
    update({ isConnected: true });
    expect(field().value).toBe('taslak');
  });
});
