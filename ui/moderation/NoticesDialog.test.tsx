import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { emptyStateMirror, type Notice } from '../codec';
import { FakeBridge } from '../platform/fake-bridge';
import { installBridge } from '../platform';
import { createSnapshotStore, type SnapshotStore } from '../state/store';
import { ack, deferred, errorEnvelope } from '../dialogs/test-envelopes';
import { ModerationHost, openModeration } from './ModerationHost';

let fake: FakeBridge;
let store: SnapshotStore;

beforeEach(() => {
  fake = new FakeBridge();
  fake.answer('bildirimleri_okundu', ack(7));
  installBridge(fake);
  store = createSnapshotStore();
});

afterEach(() => {
  installBridge(null);
});

function push(notices: Notice[]) {
  act(() => store.set({ ...emptyStateMirror(), notices }));
}

const notice = (id: string, kind: string, body: string, created = ''): Notice => ({ id, kind, body, created });

function mount() {
  const user = userEvent.setup();
  render(<ModerationHost store={store} />);
  return { user, dialog: () => screen.queryByRole('dialog', { name: 'Moderasyon bildirimi' }) };
}

describe('notices dialog', () => {
  it('follows the snapshot: opens when notices arrive and goes away with the first empty list', () => {
    const { dialog } = mount();
    expect(dialog()).toBeNull();
    push([]);
    expect(dialog()).toBeNull();
    push([notice('n1', 'member_kicked', 'Kurallara uymadın.')]);
    expect(dialog()).not.toBeNull();
    push([]);
    expect(dialog()).toBeNull();
  });

  it('shows every notice in snapshot order with its heading, time when given, and body as plain text', () => {
    mount();
    push([
      notice('n1', 'content_removed', 'Mesajın spam sayıldı.', '2026-12-14 10:00'),
      notice('n2', 'member_kicked', 'a'),
      notice('n3', 'member_banned', 'b'),
      notice('n4', 'report_resolved', 'c'),
      notice('n5', 'profile_removed', 'd'),
      notice('n6', 'member_timed_out', 'e'),
      notice('n7', 'yeni_tur', '<b>kalın değil</b>'),
    ]);
    const items = screen.getAllByRole('listitem');
    expect(items.map((li) => li.querySelector('h3')!.textContent)).toEqual([
      'Bir mesajın kaldırıldı',
      'Bir sunucudan çıkarıldın',
      'Bir sunucudan yasaklandın',
      'Bildirimin sonuçlandı',
      'Profilin kaldırıldı',
      'Bir sunucuda zaman aşımı aldın',
      'yeni_tur',
    ]);
    expect(items[0]).toHaveTextContent('2026-12-14 10:00');
    expect(items[1]!.querySelectorAll('p')).toHaveLength(1);
    expect(items[6]!.querySelector('b')).toBeNull();
    expect(items[6]).toHaveTextContent('<b>kalın değil</b>');
  });

  it('Escape never closes it', () => {
    const { dialog } = mount();
    push([notice('n1', 'member_banned', 'x')]);
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    fireEvent(dialog()!, new Event('cancel', { cancelable: true }));
    expect(dialog()).not.toBeNull();
  });

  it('"Anladım" marks them read once, waits busy, and the dialog stays until the snapshot is empty', async () => {
    const held = deferred<Uint8Array>();
    fake.on('bildirimleri_okundu', () => held.promise);
    const { user, dialog } = mount();
    push([notice('n1', 'member_banned', 'x')]);
    const button = screen.getByRole('button', { name: 'Anladım' });
    expect(button).toHaveFocus();
    await user.click(button);
    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Bekleniyor…' }));
    expect(fake.commandNames()).toEqual(['bildirimleri_okundu']);

    await act(async () => held.resolve(ack(7)));
    expect(dialog()).not.toBeNull();
    push([]);
    expect(dialog()).toBeNull();
  });

  it('a failed acknowledgement is only logged, and the button works again', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('bildirimleri_okundu', errorEnvelope(6, 'sunucuya ulasilamadi'));
    const { user, dialog } = mount();
    push([notice('n1', 'content_removed', 'x')]);
    await user.click(screen.getByRole('button', { name: 'Anladım' }));
    expect(await screen.findByRole('button', { name: 'Anladım' })).toBeEnabled();
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0]![0]).toMatch(/:$/);
    expect(String(log.mock.calls[0]![1])).toContain('sunucuya ulasilamadi');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(dialog()).not.toBeNull();

    fake.answer('bildirimleri_okundu', ack(7));
    await user.click(screen.getByRole('button', { name: 'Anladım' }));
    expect(fake.callsOf('bildirimleri_okundu')).toHaveLength(2);
  });

  it('shows beside a moderation dialog without replacing it', () => {
    mount();
    act(() => openModeration({ kind: 'at', userId: 'u1', ad: 'Bir' }));
    push([notice('n1', 'member_kicked', 'x')]);
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    push([]);
    expect(screen.getByRole('dialog')).toHaveAccessibleName('Bir sunucudan atılsın mı?');
  });
});
