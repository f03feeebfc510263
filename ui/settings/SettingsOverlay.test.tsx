import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { prefKeys } from '../prefs';
import { workArea } from '../shell/main/layout';
import { MainShell } from '../shell/main/MainShell';
import { snapshot, type SnapshotSpec } from '../shell/main/test-snapshot';
import { giveWorkAreaSize } from '../testing/work-area';
import { CROPPER_MARK } from '../cropper';
import { openDialog } from '../dialogs/DialogHost';
import { FakeContext, FakeMediaDevices, installMediaDevices, manualFrames } from './test-media';
import { SettingsOverlay } from './SettingsOverlay';
import { renderWithSnapshot } from '../testing/snapshot-store';

const SERVER: SnapshotSpec = {
  servers: [
    { id: 's1', name: 'Gölet', initial: 'G', isActive: true, canManage: true },
    { id: 's2', name: 'Bataklık', initial: 'B', canManage: true },
  ],
  channels: [{ id: 'c1', name: 'genel', kind: 'text', isActive: true }],
};

let media: FakeMediaDevices;

beforeEach(() => {
  installBridge(new FakeBridge().answer('discord_durum', false).answer('bildirim_tercihi', null));
  giveWorkAreaSize();
  workArea.closeSettings();
  workArea.reset();
  media = new FakeMediaDevices();
  installMediaDevices(media);
  vi.stubGlobal('AudioContext', FakeContext);
  manualFrames();
});

afterEach(() => {
  installBridge(null);
  installMediaDevices(undefined);
  vi.unstubAllGlobals();
});

function show(spec: SnapshotSpec = SERVER) {
  const user = userEvent.setup();
  const view = renderWithSnapshot(<MainShell />, snapshot(spec));
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const panel = q('[data-panel="ayarlar"]')!;
  return {
    ...view,
    user,
    q,
    panel,
    update: (next: SnapshotSpec) => view.update(snapshot(next)),
    openPersonal: () => user.click(screen.getByTitle('Ayarlar')),
    openServer: () => act(() => q('[data-sunucu-ayarlari]')!.click()),
    slot: () => q('.ayar-listesi-yuvasi'),
    category: (id: string) => q(`[data-kategori="${id}"]`),
    current: () => q('.ayar-kategori[aria-current="page"]')?.dataset.kategori,
    heading: () => q('#ayarlar-baslik')?.textContent,
    isOpen: () => !panel.hidden && panel.hasAttribute('data-kip'),
  };
}

type Shell = ReturnType<typeof show>;

async function opened(s: Shell, open: () => unknown) {
  await open();
  await waitFor(() => expect(s.isOpen()).toBe(true));
}

async function closed(s: Shell) {
  await waitFor(() => expect(s.isOpen()).toBe(false));
}

describe('opening and the frame', () => {
  it.each([
    ['nothing stored', null, 'profil', 'Profil'],
    ['a personal page', 'dil', 'dil', 'Dil'],
    ['a server page', 'genel', 'profil', 'Profil'],
    ['an unknown id', 'ayarlar', 'profil', 'Profil'],
  ])('with %s stored it opens on %s', async (_n, stored, page, label) => {
    if (stored !== null) localStorage.setItem(prefKeys.ayarKategorisi, stored);
    const s = show();
    await opened(s, s.openPersonal);
    expect(s.current()).toBe(page);
    expect(s.heading()).toBe(label);
  });

  it('puts the list in the channel panel under the frame title, names the page in the heading and focuses close', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    const slot = s.slot()!;
    expect(s.q('[data-panel="kanallar"]')!.contains(slot)).toBe(true);
    expect(slot.querySelector('.ayar-listesi-basi')).toHaveTextContent('Ayarlar');
    const nav = within(slot).getByRole('navigation', { name: 'Ayar kategorileri' });
    expect(within(nav).getAllByRole('button').map((b) => b.dataset.kategori)).toEqual([
      'profil', 'ses', 'sesler', 'bildirimler', 'gorunum', 'dil', 'hesap',
    ]);
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Profil', 'Ses', 'Sesler', 'Bildirimler', 'Görünüm', 'Dil', 'Hesap',
    ]);
    // One separator, right before the account page.
    expect(nav.querySelectorAll('hr')).toHaveLength(1);
    expect(nav.querySelector('hr')!.nextElementSibling).toBe(s.category('hesap'));
    // The frame itself has no list and no page heading while the slot holds them.
    expect(s.panel.querySelector('nav')).toBeNull();
    expect(s.panel.querySelector('h3')).toBeNull();
    expect(s.panel).toHaveAttribute('aria-labelledby', 'ayarlar-baslik');
    expect(s.panel).toHaveAttribute('data-kip', 'kisisel');
    expect(s.panel).toHaveAttribute('data-onizleme', 'kapali');
    expect(document.activeElement).toBe(within(s.panel).getByRole('button', { name: 'Kapat' }));
  });

  it('without the slot the list stands in the frame beside a page heading, under the frame title', () => {
    render(
      <section data-panel="ayarlar">
        <SettingsOverlay snapshot={snapshot(SERVER)} mode="kisisel" />
      </section>,
    );
    const frame = document.querySelector('.ayar-cercevesi')!;
    expect(within(frame as HTMLElement).getByRole('navigation', { name: 'Ayar kategorileri' })).toBeInTheDocument();
    expect(document.querySelector('#ayarlar-baslik')).toHaveTextContent('Ayarlar');
    expect(frame.querySelector('h3')).toHaveTextContent('Profil');
  });

  it.each([
    [400, true],
    [519, true],
    [520, false],
  ])('an overlay %i px wide lays the in-frame list out as a row: %s', (width, narrow) => {
    let report: () => void = () => {};
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          report = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width } as DOMRect);
    render(
      <section data-panel="ayarlar">
        <SettingsOverlay snapshot={snapshot(SERVER)} mode="kisisel" />
      </section>,
    );
    act(() => report());
    expect(document.querySelector('.ayar-cercevesi')!.hasAttribute('data-dar')).toBe(narrow);
  });

  it('the appearance page\'s reset restores the default layout and leaves the overlay open', async () => {
    const s = show();
    const fresh = localStorage.getItem(prefKeys.yerlesim);
    expect(fresh).not.toBeNull();
    act(() => workArea.sendBack('ses'));
    expect(localStorage.getItem(prefKeys.yerlesim)).not.toBe(fresh);
    await opened(s, s.openPersonal);
    await s.user.click(s.category('gorunum')!);
    await s.user.click(within(s.panel).getByRole('button', { name: 'Yerleşimi sıfırla' }));
    expect(localStorage.getItem(prefKeys.yerlesim)).toBe(fresh);
    expect(s.isOpen()).toBe(true);
  });

  it('the profile and account entries show the profile part\'s pages', async () => {
    const s = show({ ...SERVER, username: 'ali' });
    await opened(s, s.openPersonal);
    expect(s.panel.querySelector('[data-alan="gorunen-ad"]')).not.toBeNull();
    await s.user.click(s.category('hesap')!);
    expect(s.panel.querySelector('[data-alan="gorunen-ad"]')).toBeNull();
    expect(s.panel.querySelector('[data-eylem="hesap-sil"]')).not.toBeNull();
  });
});

describe('category navigation', () => {
  it('a click selects, marks the current page and stores it; the page survives closing', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    await s.user.click(s.category('bildirimler')!);
    expect(s.current()).toBe('bildirimler');
    expect(s.category('bildirimler')).toHaveAttribute('data-secili');
    expect(s.heading()).toBe('Bildirimler');
    expect(s.panel.querySelector('[data-alan="bildirim"]')).not.toBeNull();
    expect(localStorage.getItem(prefKeys.ayarKategorisi)).toBe('bildirimler');

    await s.openPersonal();
    await closed(s);
    await opened(s, s.openPersonal);
    expect(s.current()).toBe('bildirimler');
  });

  it('with storage that throws the chosen page still survives closing and reopening', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const s = show();
    await opened(s, s.openPersonal);
    expect(s.current()).toBe('profil');
    await s.user.click(s.category('gorunum')!);
    expect(s.panel.querySelector('[data-tema-secenek="bataklik"]')).not.toBeNull();
    await s.openPersonal();
    await closed(s);
    await opened(s, s.openPersonal);
    expect(s.current()).toBe('gorunum');
  });

  it('arrow keys select the neighbour and focus it, stopping at both ends', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    s.category('profil')!.focus();
    key('ArrowUp');
    expect(s.current()).toBe('profil');
    const seen: (string | undefined)[] = [];
    for (let i = 0; i < 7; i++) {
      key('ArrowDown');
      seen.push(s.current());
    }
    expect(seen).toEqual(['ses', 'sesler', 'bildirimler', 'gorunum', 'dil', 'hesap', 'hesap']);
    expect(document.activeElement).toBe(s.category('hesap'));
    key('ArrowUp');
    expect(s.current()).toBe('dil');
    expect(document.activeElement).toBe(s.category('dil'));
    expect(localStorage.getItem(prefKeys.ayarKategorisi)).toBe('dil');
  });
});

describe('closing', () => {
  it.each([
    ['the close button', async (s: Shell) => s.user.click(within(s.panel).getByRole('button', { name: 'Kapat' }))],
    ['Escape anywhere', async (s: Shell) => s.user.keyboard('{Escape}')],
    ['the settings button again', async (s: Shell) => s.openPersonal()],
    ['the layout engine', async (_s: Shell) => act(() => workArea.closeSettings())],
  ])('%s closes the overlay and takes its pages and list away', async (_n, close) => {
    const s = show();
    await opened(s, s.openPersonal);
    await close(s);
    await closed(s);
    expect(s.panel.querySelector('.ayar-cercevesi')).toBeNull();
    expect(s.slot()).toBeNull();
    expect(s.q('.yerlesim')).not.toHaveAttribute('data-ayarlar');
  });

  it('Escape in a dialog on top closes only the dialog', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    act(() => openDialog('kanal'));
    const dialog = await screen.findByRole('dialog');
    fireEvent.keyDown(within(dialog).getAllByRole('textbox')[0]!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(s.isOpen()).toBe(true);
  });

  it('Escape while an image cropper is on screen leaves the overlay to the cropper', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    const cropper = document.createElement('div');
    cropper.setAttribute(CROPPER_MARK, '');
    s.panel.append(cropper);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(s.isOpen()).toBe(true);
    cropper.remove();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await closed(s);
  });

  it('closing stops the voice page preview; the panel shows whether it runs', async () => {
    const s = show();
    await opened(s, s.openPersonal);
    await s.user.click(s.category('ses')!);
    await waitFor(() => expect(s.panel).toHaveAttribute('data-onizleme', 'acik'));
    expect(media.streams).toHaveLength(1);
    await s.user.keyboard('{Escape}');
    await closed(s);
    expect(media.streams[0]!.tracks[0]!.stopped).toBe(true);
    expect(FakeContext.made[0]!.closed).toBe(true);
    expect(s.panel).toHaveAttribute('data-onizleme', 'kapali');
  });
});

describe('server mode', () => {
  it('opens on the first page with the server name as title; each opening starts there again', async () => {
    const s = show();
    await opened(s, s.openServer);
    expect(s.panel).toHaveAttribute('data-kip', 'sunucu');
    expect(s.slot()!.querySelector('.ayar-listesi-basi')).toHaveTextContent('Gölet');
    expect(s.current()).toBe('genel');
    expect(s.heading()).toBe('Genel');
    expect(s.panel.querySelector('[data-alan="sunucu-adi"]')).not.toBeNull();
    expect(s.slot()!.querySelectorAll('[data-kategori]')).toHaveLength(5);
    await s.user.click(s.category('denetim')!);
    expect(s.heading()).toBe('Denetim kaydı');
    expect(s.panel.querySelector('[data-alan="sunucu-adi"]')).toBeNull();
    expect(localStorage.getItem(prefKeys.ayarKategorisi)).toBeNull();

    // Personal settings while the server ones are open switch without closing.
    await s.openPersonal();
    expect(s.isOpen()).toBe(true);
    expect(s.panel).toHaveAttribute('data-kip', 'kisisel');
    await s.openServer();
    await waitFor(() => expect(s.current()).toBe('genel'));
    expect(s.panel.querySelector('[data-alan="sunucu-adi"]')).not.toBeNull();
  });

  it.each([
    ['another server becomes current', { ...SERVER, servers: [{ id: 's1', name: 'Gölet', canManage: true }, { id: 's2', name: 'Bataklık', isActive: true, canManage: true }] }],
    ['the server stops allowing management', { ...SERVER, servers: [{ id: 's1', name: 'Gölet', isActive: true }] }],
    ['the home view opens', { ...SERVER, homeActive: true }],
  ])('closes when %s', async (_n, next) => {
    const s = show();
    await opened(s, s.openServer);
    s.update(next);
    await closed(s);
  });

  it('stays open while the same server changes otherwise', async () => {
    const s = show();
    await opened(s, s.openServer);
    s.update({ ...SERVER, servers: [{ id: 's1', name: 'Yeni ad', isActive: true, canManage: true }] });
    expect(s.isOpen()).toBe(true);
    expect(s.slot()!.querySelector('.ayar-listesi-basi')).toHaveTextContent('Yeni ad');
  });

  it('a server without a name is titled as server settings', () => {
    render(
      <section data-panel="ayarlar">
        <SettingsOverlay snapshot={snapshot({ servers: [{ id: 's1', isActive: true, canManage: true }] })} mode="sunucu" />
      </section>,
    );
    expect(document.querySelector('#ayarlar-baslik')).toHaveTextContent('Sunucu ayarları');
  });
});
