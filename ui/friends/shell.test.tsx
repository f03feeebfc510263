// The friends row, friends page and active-now panel in their places in the main shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ack } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { workArea } from '../shell/main/layout';
import { MainShell } from '../shell/main/MainShell';
import { giveWorkAreaSize } from '../testing/work-area';
import { friendsSnapshot, type FriendsSpec } from './test-snapshot';
import { renderWithSnapshot } from '../testing/snapshot-store';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge().answer('discord_durum', false).answer('select_home', ack(7));
  installBridge(fake);
  giveWorkAreaSize();
  workArea.closeSettings();
  workArea.reset();
});

afterEach(() => installBridge(null));

const HOME: FriendsSpec = {
  homeActive: true,
  channels: [{ id: 'd1', name: 'ayse', kind: 'dm' }],
  friends: [
    { userId: 'f1', displayName: 'Ayşe', online: true, relation: 'friend' },
    { userId: 'f2', displayName: 'Burak', online: true, relation: 'friend' },
    { userId: 'r1', displayName: 'Deniz', relation: 'incoming' },
  ],
  activeNow: [{ userId: 'f1', displayName: 'Ayşe', channelId: 'v1', channelName: 'Oda 1', serverName: 'Gölet', roomSize: 2 }],
};

function show(spec: FriendsSpec) {
  const view = renderWithSnapshot(<MainShell />, friendsSnapshot(spec));
  return { user: userEvent.setup(), ...view, q: (s: string) => view.container.querySelector<HTMLElement>(s) };
}

describe('in the main shell', () => {
  it('the home view has the friends row above the direct messages and opens the friends page from it', async () => {
    const forward = vi.spyOn(workArea, 'bringForward');
    const { user, q } = show(HOME);
    const list = q('[data-panel="kanallar"] .kanal-listesi')!;
    const row = list.querySelector<HTMLElement>('[data-arkadaslar]')!;
    expect(row.querySelector('.sayi-rozeti')).toHaveTextContent(/^1$/);
    expect(row.compareDocumentPosition(list.querySelector('[data-kanal="d1"]')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(list).toHaveTextContent('Özel mesajlar');
    await user.click(row);
    expect(forward).toHaveBeenCalledWith('mesajlar');
    await waitFor(() => expect(fake.callsOf('select_home')).toHaveLength(1));
  });

  it('a server view has no friends row and no active-now panel', () => {
    const { q } = show({ ...HOME, homeActive: false, servers: [{ id: 's', name: 'S', isActive: true }] });
    expect(q('[data-arkadaslar]')).toBeNull();
    expect(q('[data-aktif-kisi]')).toBeNull();
  });

  it('the friends page fills the messages panel while open; the row is selected', () => {
    const { q } = show({ ...HOME, friendsOpen: true });
    expect(q('[data-arkadaslar]')).toHaveAttribute('data-secili');
    const ids = Array.from(q('[data-panel="mesajlar"]')!.querySelectorAll<HTMLElement>('[data-kullanici]'), (e) => e.dataset.kullanici);
    expect(ids).toEqual(['f1', 'f2']);
  });

  it('the members panel of the home view is the active-now panel', () => {
    const { q } = show(HOME);
    const panel = q('[data-panel="uyeler"]')!;
    expect(panel.querySelector('[data-aktif-kisi="f1"] [data-aktif-oda="v1"]')).not.toBeNull();
    expect(Array.from(panel.querySelectorAll<HTMLElement>('[data-aktif-cevrimici]'), (e) => e.dataset.aktifCevrimici)).toEqual(['f2']);
  });
});
