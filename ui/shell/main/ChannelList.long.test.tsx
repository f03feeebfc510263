import { act, fireEvent } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ack } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { giveListSize } from '../../testing/list-size';
import { giveWorkAreaSize } from '../../testing/work-area';
import { workArea } from './layout';
import { MainShell } from './MainShell';
import { snapshot, type SnapshotSpec } from './test-snapshot';
import { renderWithSnapshot } from '../../testing/snapshot-store';

// 20 categories of 15 channels each: k0 holds c0..c14, k1 holds c15..c29, and so on.
const categories = Array.from({ length: 20 }, (_, i) => ({ id: `k${i}`, name: `Kategori ${i}` }));
const channels = Array.from({ length: 300 }, (_, i) => ({
  id: `c${i}`, name: `kanal-${i}`, kind: 'text', categoryId: `k${Math.floor(i / 15)}`, isActive: i === 3,
}));
const LARGE: SnapshotSpec = {
  servers: [{ id: 's1', name: 'Gölet', initial: 'G', isActive: true, channelCount: 300, canManage: true }],
  categories,
  channels,
};

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge().answer('discord_durum', false).answer('yerlesim_yaz', ack());
  installBridge(fake);
  window.localStorage.clear();
  giveWorkAreaSize();
  giveListSize(440, 44);
  workArea.closeSettings();
  workArea.reset();
});
afterEach(() => installBridge(null));

function show() {
  renderWithSnapshot(<MainShell />, snapshot(LARGE));
  const list = document.querySelector<HTMLElement>('.kanal-listesi')!;
  const item = (selector: string) => document.querySelector(selector)?.closest('[role="listitem"]') ?? null;
  return { list, item };
}

const shownChannels = () => Array.from(document.querySelectorAll<HTMLElement>('[data-kanal]')).map((el) => el.dataset.kanal);

describe('a long channel list', () => {
  it('renders only the rows in view, each with its place among all headers and channels', () => {
    const { list, item } = show();
    expect(list).toHaveAttribute('role', 'list');
    const shown = shownChannels();
    expect(shown.length).toBeGreaterThan(5);
    expect(shown.length).toBeLessThan(40);
    expect(shown.slice(0, 3)).toEqual(['c0', 'c1', 'c2']);
    expect(shown).not.toContain('c299');
    expect(item('[data-kategori-basligi="k0"]')).toHaveAttribute('aria-posinset', '1');
    expect(item('[data-kanal="c0"]')).toHaveAttribute('aria-posinset', '2');
    expect(item('[data-kanal="c0"]')).toHaveAttribute('aria-setsize', '320');

    act(() => {
      list.scrollTop = 300 * 44;
      fireEvent.scroll(list);
    });
    // c285 opens k19: 19 categories of 16 rows and the header of k19 come before it.
    expect(item('[data-kanal="c285"]')).toHaveAttribute('aria-posinset', String(19 * 16 + 2));
    expect(document.querySelector('[data-kanal="c0"]')).toBeNull();
  });

  it('leaves collapsed channels out, except the active one, and counts only what is shown', async () => {
    const { item } = show();
    await userEvent.setup().click(document.querySelector<HTMLElement>('[data-kategori-basligi="k0"] button')!);
    expect(shownChannels().slice(0, 3)).toEqual(['c3', 'c15', 'c16']);
    expect(item('[data-kanal="c3"]')).toHaveAttribute('aria-setsize', String(320 - 14));
    expect(document.querySelector('[data-kategori-basligi="k0"]')).toHaveAttribute('data-kapali');
  });

  it('moves the focus row by row with the arrow keys, into rows that were not rendered', () => {
    const { list, item } = show();
    const channel = (id: string) => document.querySelector<HTMLElement>(`[data-kanal="${id}"]`);
    act(() => channel('c0')!.focus());
    expect(channel('c40')).toBeNull();
    // c40 is row 44: 3 headers (k0..k2) and 41 channels.
    for (let i = 0; i < 42; i += 1) fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(channel('c40'));
    expect(item('[data-kanal="c40"]')).toHaveAttribute('aria-posinset', '44');
    expect(list.scrollTop).toBeGreaterThan(0);
    // A header takes the focus on its toggle.
    for (let i = 0; i < 11; i += 1) fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(document.querySelector('[data-kategori-basligi="k2"] .kategori-katla'));
  });

  it('a channel dragged among the rendered rows keeps every other channel in the order it sends', async () => {
    show();
    // Stack the rendered rows 30 px apart from y = 100.
    document.querySelectorAll<HTMLElement>('[data-kategori-basligi], .pm-liste[data-kanal]').forEach((el, i) => {
      el.getBoundingClientRect = () => new DOMRect(10, 100 + 30 * i, 200, 24);
    });
    const row = document.querySelector<HTMLElement>('[data-kanal="c1"]')!;
    // From c1 (third rendered row) to just above the header of k1 (17th).
    const pointer = (target: EventTarget, type: string, y: number) =>
      act(() => {
        target.dispatchEvent(new MouseEvent(type, { clientX: 50, clientY: y, button: 0, bubbles: true }));
      });
    pointer(row, 'pointerdown', 172);
    pointer(window, 'pointermove', 400);
    pointer(window, 'pointermove', 575);
    pointer(window, 'pointerup', 575);
    await act(async () => {});

    const calls = fake.callsOf('yerlesim_yaz');
    expect(calls).toHaveLength(1);
    const { kategoriIds, kanalIds, kanalKategorileri } = calls[0]!.args as {
      kategoriIds: string[]; kanalIds: string[]; kanalKategorileri: string[];
    };
    const expected = channels.map((c) => c.id).filter((id) => id !== 'c1');
    expected.splice(expected.indexOf('c14') + 1, 0, 'c1');
    expect(kategoriIds).toEqual(categories.map((c) => c.id));
    expect(kanalIds).toEqual(expected);
    expect(kanalKategorileri[kanalIds.indexOf('c1')]).toBe('k0');
    expect(kanalKategorileri[kanalIds.indexOf('c299')]).toBe('k19');
  });
});
