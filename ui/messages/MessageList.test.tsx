import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { MessageItem } from '../codec';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot, type ChatSpec } from './test-snapshot';

beforeEach(() => installBridge(new FakeBridge()));
afterEach(() => {
  installBridge(null);
  vi.useRealTimers();
});

function mount(spec: ChatSpec) {
  const onOpenProfile = vi.fn();
  const view = render(<ChatColumn snapshot={chatSnapshot(spec)} hidden={false} onOpenProfile={onOpenProfile} />);
  const update = (next: ChatSpec) =>
    view.rerender(<ChatColumn snapshot={chatSnapshot(next)} hidden={false} onOpenProfile={onOpenProfile} />);
  return { ...view, onOpenProfile, update };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-mesaj-id="${id}"]`)!;
const rows = () => Array.from(document.querySelectorAll<HTMLElement>('[data-mesaj-id]'));

const msg = (id: string, extra: Partial<MessageItem> = {}): Partial<MessageItem> => ({
  id, authorLabel: 'veli', content: `metin ${id}`, initial: 'V', authorId: 'u2', ...extra,
});

describe('rows follow the snapshot', () => {
  it('shows one row per message in snapshot order', () => {
    mount({ messages: [msg('m1'), msg('m3'), msg('m2')] });
    expect(rows().map((r) => r.dataset.mesajId)).toEqual(['m1', 'm3', 'm2']);
    expect(rows().map((r) => r.querySelector('.mesaj-icerik')!.textContent)).toEqual(['metin m1', 'metin m3', 'metin m2']);
  });

  it.each<[string, number, number, string | null]>([
    ['more in the channel than carried', 3, 340, 'Son 3 mesaj gösteriliyor (340 toplam)'],
    ['all carried', 3, 3, null],
    ['total unknown', 3, 0, null],
  ])('trimmed note: %s', (_, carried, total, note) => {
    mount({ messages: Array.from({ length: carried }, (_, i) => msg(`m${i}`)), activeChannelTotal: total });
    // The first line of the list: the note, or else the first message.
    const first = document.querySelector('.mesaj-listesi .mesaj-kirpildi, .mesaj-listesi [data-mesaj-id]')!;
    if (note === null) {
      expect(screen.queryByText(/mesaj gösteriliyor/)).toBeNull();
      expect(first).toHaveAttribute('data-mesaj-id', 'm0');
    } else {
      expect(first).toHaveTextContent(note);
    }
  });

  it('shows the quiet text for a channel without messages', () => {
    mount({ messages: [] });
    expect(screen.getByText('Bu kanal henüz sessiz')).toBeInTheDocument();
    expect(rows()).toHaveLength(0);
  });

  // The scroller is transparent: the area around it draws the backdrop, so
  // every form of the list must stand inside that area.
  it.each<[string, number]>([
    ['empty', 0],
    ['short', 3],
    ['long enough to render only the rows in view', 150],
  ])('the %s list scrolls inside the area that draws its backdrop', (_, count) => {
    mount({ messages: Array.from({ length: count }, (_, i) => msg(`m${i}`)) });
    const scrollers = Array.from(document.querySelectorAll('.mesaj-kaydirici'));
    expect(scrollers).toHaveLength(1);
    const [scroller] = scrollers as [Element];
    expect(scroller.parentElement).toHaveClass('mesaj-alani');
    expect(scroller.querySelector('.mesaj-listesi')).not.toBeNull();
  });
});

describe('grouping and authors', () => {
  // message, avatar shown, author shown, profile buttons, own mark
  it.each<[string, Partial<MessageItem>, boolean, boolean, boolean, boolean]>([
    ['first of a run', {}, true, true, true, false],
    ['continuation', { grouped: true }, false, false, false, false],
    ['own message', { isMine: true, authorId: 'me', authorLabel: 'ali' }, true, true, true, true],
    ['own continuation', { isMine: true, authorId: 'me', grouped: true }, false, false, false, true],
    ['system message', { authorId: '', authorLabel: 'Sistem' }, true, true, false, false],
  ])('%s', (_, extra, avatar, author, buttons, own) => {
    mount({ messages: [msg('m1', extra)] });
    const r = row('m1');
    expect(r.querySelector('.avatar') !== null).toBe(avatar);
    expect(r.querySelector('.mesaj-yazari') !== null).toBe(author);
    expect(r.querySelectorAll('.mesaj-avatar-dugmesi, button.mesaj-yazari')).toHaveLength(buttons ? 2 : 0);
    expect(r.hasAttribute('data-benim')).toBe(own);
    expect(r.hasAttribute('data-grup')).toBe(extra.grouped === true);
    // A continuation keeps the text aligned with an empty spacer.
    expect(r.querySelector('.mesaj-avatar-yeri')).not.toBeNull();
    if (avatar) expect(r.querySelector('.avatar')!.hasAttribute('data-ben')).toBe(own);
  });

  it('colours the author label only when the message carries a colour', () => {
    mount({ messages: [msg('m1', { authorColor: '#ff0000' }), msg('m2', { authorLabel: 'ayse' })] });
    expect(row('m1').querySelector<HTMLElement>('.mesaj-yazari')!.style.color).toBe('rgb(255, 0, 0)');
    expect(row('m2').querySelector<HTMLElement>('.mesaj-yazari')!.style.color).toBe('');
  });

  it('opens the profile card from the avatar and the label, anchored on the clicked one', () => {
    const { onOpenProfile } = mount({ messages: [msg('m1')] });
    const label = screen.getByRole('button', { name: 'veli' });
    fireEvent.click(label);
    const avatar = row('m1').querySelector<HTMLElement>('.mesaj-avatar-dugmesi')!;
    fireEvent.click(avatar);
    expect(onOpenProfile.mock.calls).toEqual([['u2', label], ['u2', avatar]]);
    // Only the label is reachable by keyboard and assistive technology.
    expect(avatar).toHaveAttribute('tabindex', '-1');
    expect(avatar).toHaveAttribute('aria-hidden', 'true');
    expect(label).not.toHaveAttribute('tabindex');
  });
});

describe('server text stays text', () => {
  it('renders markup in content and names as literal text', () => {
    const html = '<img src=x onerror="alert(1)"><b>kalin</b>';
    mount({ messages: [msg('m1', { content: html, authorLabel: '<i>ad</i>' })] });
    const r = row('m1');
    expect(r.querySelector('img, b, i')).toBeNull();
    expect(r.querySelector('.mesaj-icerik')!.textContent).toBe(html);
    expect(r.querySelector('.mesaj-yazari')!.textContent).toBe('<i>ad</i>');
  });

  it('keeps line breaks of the text in its text nodes', () => {
    mount({ messages: [msg('m1', { content: 'bir\niki' })] });
    expect(row('m1').querySelector('.mesaj-icerik')!.textContent).toBe('bir\niki');
  });
});

describe('blocked authors', () => {
  const blocked = [msg('m1', { authorBlocked: true, content: 'gizli' }), msg('m2', { content: 'acik' })];

  it('hides a blocked author\'s message behind a button until it is revealed', () => {
    mount({ messages: blocked });
    expect(screen.queryByText('gizli')).toBeNull();
    expect(screen.getByText('acik')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Engellediğin birinin mesajı — göster' }));
    expect(screen.getByText('gizli')).toBeInTheDocument();
    expect(screen.queryByText('Engellediğin birinin mesajı — göster')).toBeNull();
  });

  it('remembers a revealed message across channel changes, but only that one', () => {
    const { update } = mount({ messages: blocked });
    fireEvent.click(screen.getByRole('button', { name: 'Engellediğin birinin mesajı — göster' }));
    update({ activeChannelId: 'k2', messages: [msg('m9', { authorBlocked: true, content: 'baska' })] });
    expect(screen.queryByText('baska')).toBeNull();
    update({ messages: [...blocked, msg('m3', { authorBlocked: true, content: 'yeni' })] });
    expect(screen.getByText('gizli')).toBeInTheDocument();
    expect(screen.queryByText('yeni')).toBeNull();
  });
});

/** What a row shows now: its opacity, how far below its place it is, and whether it is on a layer of its own. */
function shown(element: HTMLElement) {
  const rise = /^translateY\((.+)px\)$/.exec(element.style.transform);
  return {
    opacity: element.style.opacity === '' ? 1 : Number(element.style.opacity),
    below: element.style.transform === '' ? 0 : Number(rise?.[1]),
    layered: element.style.willChange !== '',
  };
}

const STILL = { opacity: 1, below: 0, layered: false };

/**
 * Follows a row through its first 180 ms on the test's clock: a fade-and-rise
 * of 0.18 s in two steps (partly in, then in place), drawn only as it
 * changes. The row is already partly shown as it mounts (in the frame that
 * brings it), its last change is the motion's end, and it stays on its layer
 * meanwhile, so only the layer's values change (opacity and transform).
 */
function expectSteppedFadeAndRise(element: HTMLElement) {
  const states: { opacity: number; below: number }[] = [];
  for (let at = 0; at <= 180; at++) {
    if (at > 0) vi.advanceTimersByTime(1);
    const { opacity, below, layered } = shown(element);
    expect(layered).toBe(true);
    if (at === 179) expect({ opacity, below }).not.toEqual({ opacity: 1, below: 0 });
    const last = states[states.length - 1];
    if (!last || last.opacity !== opacity || last.below !== below) states.push({ opacity, below });
  }
  expect(states).toHaveLength(2);
  expect(states[0]!.opacity).toBeGreaterThan(0);
  expect(states[0]!.opacity).toBeLessThan(1);
  expect(states[0]!.below).toBeGreaterThan(0);
  expect(states[0]!.below).toBeLessThan(4);
  expect(states[0]!.below).toBeCloseTo(4 * (1 - states[0]!.opacity), 2);
  expect(states[states.length - 1]).toEqual({ opacity: 1, below: 0 });
  const gains = states.slice(1).map((state, i) => state.opacity - states[i]!.opacity);
  for (let i = 0; i < gains.length; i++) {
    expect(gains[i]).toBeGreaterThan(0);
    if (i > 0) expect(gains[i]).toBeLessThanOrEqual(gains[i - 1]! + 1e-9);
    // Rising as it fades in, by the same share.
    expect(states[i + 1]!.below).toBeCloseTo(4 * (1 - states[i + 1]!.opacity), 2);
  }
}

describe('arrival animation', () => {
  // The media queries, which the test document lacks.
  const stubMotionQuery = (matches: boolean) =>
    Object.defineProperty(window, 'matchMedia', {
      configurable: true,
      writable: true,
      value: (query: string) => ({ matches: matches && query.includes('reduced-motion') }) as MediaQueryList,
    });
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
    document.documentElement.removeAttribute('data-hareket');
  });

  it('marks only rows that arrive later than 400 ms after the list was built', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { update } = mount({ messages: [msg('m1')] });
    vi.setSystemTime(1_000_400);
    update({ messages: [msg('m1'), msg('m2')] });
    vi.setSystemTime(1_000_401);
    update({ messages: [msg('m1'), msg('m2'), msg('m3')] });
    expect(rows().map((r) => r.hasAttribute('data-yeni'))).toEqual([false, false, true]);
  });

  it('plays the arrival in steps on each row that comes in, once, and holds only the newest at its end', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { update } = mount({ messages: [msg('m1')] });
    vi.advanceTimersByTime(1000);
    update({ messages: [msg('m1'), msg('m2')] });
    expectSteppedFadeAndRise(row('m2'));
    // Held at its end, on its layer, until the next row comes.
    vi.advanceTimersByTime(20);
    expect(shown(row('m2'))).toEqual({ opacity: 1, below: 0, layered: true });
    update({ messages: [msg('m1'), msg('m2'), msg('m3')] });
    expect(shown(row('m2'))).toEqual(STILL);
    expect(shown(row('m3')).opacity).toBeLessThan(1);
    // A change to a row already there plays nothing and cuts no motion.
    update({ messages: [msg('m1', { content: 'düzeltildi' }), msg('m2'), msg('m3')] });
    expect(shown(row('m1'))).toEqual(STILL);
    expectSteppedFadeAndRise(row('m3'));
    expect(shown(row('m1'))).toEqual(STILL);
    expect(shown(row('m2'))).toEqual(STILL);
  });

  it('plays every row of a batch that comes together to its end, and lets go of them only after', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const first = [msg('m0')];
    const batch = Array.from({ length: 40 }, (_, i) => msg(`b${i}`));
    const { update } = mount({ messages: first });
    vi.advanceTimersByTime(1000);
    update({ messages: [...first, ...batch] });
    const batchRows = () => batch.map((m) => shown(row(m.id!)));
    const started = batchRows();
    expect(started.every((state) => state.layered && state.opacity < 1)).toBe(true);
    // One more comes while the batch is still moving, and one after all have ended.
    vi.advanceTimersByTime(100);
    update({ messages: [...first, ...batch, msg('c1')] });
    const moving = batchRows();
    expect(moving.every((state) => state.layered && state.opacity >= started[0]!.opacity && state.opacity < 1)).toBe(true);
    vi.advanceTimersByTime(80);
    expect(batchRows().every((state) => state.layered && state.opacity === 1 && state.below === 0)).toBe(true);
    vi.advanceTimersByTime(220);
    update({ messages: [...first, ...batch, msg('c1'), msg('c2')] });
    expect(batchRows()).toEqual(batch.map(() => STILL));
    expect(shown(row('c1'))).toEqual(STILL);
    expect(shown(row('c2')).layered).toBe(true);
    expect(shown(row('m0'))).toEqual(STILL);
  });

  it.each([
    ['the system asks for less motion', () => stubMotionQuery(true)],
    ['the appearance setting asks for less motion', () => document.documentElement.setAttribute('data-hareket', 'azalt')],
  ])('plays nothing when %s, and still marks the row', (_, reduce) => {
    reduce();
    vi.useFakeTimers({ now: 1_000_000 });
    const { update } = mount({ messages: [msg('m1')] });
    vi.advanceTimersByTime(1000);
    update({ messages: [msg('m1'), msg('m2')] });
    for (let at = 0; at <= 200; at += 10) {
      expect(shown(row('m2'))).toEqual(STILL);
      vi.advanceTimersByTime(10);
    }
    expect(row('m2').hasAttribute('data-yeni')).toBe(true);
  });

  it('does not animate the rows of a newly opened channel', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { update } = mount({ messages: [msg('m1')] });
    vi.setSystemTime(1_005_000);
    update({ activeChannelId: 'k2', messages: [msg('m5'), msg('m6')] });
    expect(rows().map((r) => r.hasAttribute('data-yeni'))).toEqual([false, false]);
    expect(rows().map((r) => shown(r).layered || r.style.opacity !== '')).toEqual([false, false]);
    vi.setSystemTime(1_006_000);
    update({ activeChannelId: 'k2', messages: [msg('m5'), msg('m6'), msg('m7')] });
    expect(rows().map((r) => r.hasAttribute('data-yeni'))).toEqual([false, false, true]);
  });
});
