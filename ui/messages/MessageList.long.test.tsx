import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageItem } from '../codec';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { giveListSize, layOutRows } from '../testing/list-size';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot } from './test-snapshot';

// Rows measure 44 px with 8 px between them; the scroller shows 440 px.
const STRIDE = 52;

beforeEach(() => installBridge(new FakeBridge()));
afterEach(() => installBridge(null));

const history = (from: number, to: number): Partial<MessageItem>[] =>
  Array.from({ length: to - from }, (_, i) => ({
    id: `m${from + i}`, authorLabel: 'veli', authorId: 'u2', initial: 'V', content: `metin ${from + i}`,
  }));

function mount(messages: Partial<MessageItem>[]) {
  giveListSize(440, 44);
  const view = render(<ChatColumn snapshot={chatSnapshot({ messages })} hidden={false} onOpenProfile={() => {}} />);
  const update = (next: Partial<MessageItem>[]) =>
    view.rerender(<ChatColumn snapshot={chatSnapshot({ messages: next })} hidden={false} onOpenProfile={() => {}} />);
  const scroller = screen.getByRole('list');
  const scrollUp = (px: number) =>
    act(() => {
      // A bottom-up scroller counts upwards from 0 at its bottom, in negative numbers.
      scroller.scrollTop = -px;
      fireEvent.scroll(scroller);
    });
  return { update, scroller, scrollUp };
}

const shownIds = () => Array.from(document.querySelectorAll<HTMLElement>('[data-mesaj-id]')).map((r) => r.dataset.mesajId);
const itemOf = (id: string) => document.querySelector(`[data-mesaj-id="${id}"]`)!.closest<HTMLElement>('[role="listitem"]')!;
const rowsBox = () => document.querySelector<HTMLElement>('.sanal-liste')!;
/** How far above the history's bottom edge a rendered row's bottom edge stands, as the browser lays the rows out. */
const bottomOf = (id: string) => {
  const { tops, height } = layOutRows(rowsBox(), 44);
  return height - (tops.get(itemOf(id))! + 44);
};

describe('a long message history', () => {
  it('renders only the newest rows, in order, each with its place in the whole history', () => {
    mount(history(0, 200));
    const ids = shownIds();
    expect(ids.length).toBeGreaterThan(5);
    expect(ids.length).toBeLessThan(40);
    expect(ids.at(-1)).toBe('m199');
    expect(ids).not.toContain('m0');
    expect(ids.map((id) => Number(id!.slice(1)))).toEqual([...ids.map((id) => Number(id!.slice(1)))].sort((a, b) => a - b));
    expect(itemOf('m199')).toHaveAttribute('aria-posinset', '200');
    expect(itemOf('m199')).toHaveAttribute('aria-setsize', '200');
  });

  it('shows older rows as the user scrolls up', () => {
    const { scrollUp } = mount(history(0, 200));
    scrollUp(150 * STRIDE);
    const ids = shownIds();
    expect(ids).toContain('m49');
    expect(ids).not.toContain('m199');
    expect(itemOf('m49')).toHaveAttribute('aria-posinset', '50');
  });

  it.each([
    { kept: 'the whole history', next: history(0, 201), newestAt: 201 },
    { kept: 'the newest 200, the oldest dropping out', next: history(1, 201), newestAt: 200 },
  ])('stays at the newest message when one arrives while the view is at the bottom ($kept)', ({ next, newestAt }) => {
    const { update, scroller } = mount(history(0, 200));
    update(next);
    expect(scroller.scrollTop).toBe(0);
    expect(shownIds().at(-1)).toBe('m200');
    expect(bottomOf('m200')).toBe(0);
    expect(bottomOf('m199')).toBe(STRIDE);
    expect(itemOf('m200')).toHaveAttribute('aria-posinset', String(newestAt));
    expect(itemOf('m199')).toHaveAttribute('aria-posinset', String(newestAt - 1));
    expect(itemOf('m200')).toHaveAttribute('aria-setsize', String(next.length));
    // Every rendered row stands where its place in the history puts it.
    const { tops, height } = layOutRows(rowsBox(), 44);
    expect(height).toBe(next.length * STRIDE - 8);
    for (const id of shownIds()) expect(tops.get(itemOf(id!))).toBe((Number(itemOf(id!).getAttribute('aria-posinset')) - 1) * STRIDE);
  });

  it('keeps the rows in view where they are when older history comes in above them', () => {
    const { update, scroller, scrollUp } = mount(history(100, 300));
    scrollUp(60 * STRIDE);
    const before = shownIds();
    const places = before.map((id) => bottomOf(id!));
    expect(before).toContain('m239');

    update(history(0, 300));
    expect(scroller.scrollTop).toBe(-60 * STRIDE);
    expect(shownIds()).toEqual(before);
    expect(before.map((id) => bottomOf(id!))).toEqual(places);
    expect(itemOf('m239')).toHaveAttribute('aria-posinset', '240');
  });

  it('keeps the rows in view where they are when a message arrives while the user reads further up', () => {
    const { update, scroller, scrollUp } = mount(history(0, 200));
    scrollUp(60 * STRIDE);
    const before = shownIds();
    // Where each row stands within the view, from the view's bottom edge.
    const inView = (ids: (string | undefined)[]) => ids.map((id) => bottomOf(id!) + scroller.scrollTop);
    const places = inView(before);

    update(history(0, 201));
    // The browser reports the list's own scroll as it reports the user's.
    act(() => {
      fireEvent.scroll(scroller);
    });
    expect(scroller.scrollTop).toBeLessThan(-60 * STRIDE);
    expect(inView(before)).toEqual(places);
    expect(shownIds()).not.toContain('m200');
  });

  it("plays a message's arrival once, as it comes in: rows scrolled into view later show still", () => {
    // A row playing its arrival is on a layer of its own, partly shown.
    const moving = (id: string) => {
      const element = document.querySelector<HTMLElement>(`[data-mesaj-id="${id}"]`)!;
      return element.style.willChange !== '' || element.style.opacity !== '' || element.style.transform !== '';
    };
    try {
      vi.useFakeTimers({ now: 1_000_000 });
      const { update, scrollUp } = mount(history(0, 200));
      vi.advanceTimersByTime(1000);
      update(history(0, 201));
      update(history(0, 202));
      expect(['m199', 'm200', 'm201'].map(moving)).toEqual([false, true, true]);

      // Read further up, where a message arrives unseen; then back down to the newest.
      scrollUp(100 * STRIDE);
      expect(shownIds()).not.toContain('m200');
      update(history(0, 203));
      vi.advanceTimersByTime(4000);
      scrollUp(0);
      expect(shownIds()).toEqual(expect.arrayContaining(['m200', 'm201', 'm202']));
      expect(['m199', 'm200', 'm201', 'm202'].map(moving)).toEqual([false, false, false, false]);
      // Each is still marked as a later arrival.
      const row = (id: string) => document.querySelector(`[data-mesaj-id="${id}"]`);
      expect(['m199', 'm200', 'm201', 'm202'].map((id) => row(id)!.hasAttribute('data-yeni'))).toEqual([false, true, true, true]);

      // The next one to come in while the view is at the bottom plays again.
      update(history(0, 204));
      expect(['m202', 'm203'].map(moving)).toEqual([false, true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('moves the focus row by row with the arrow keys, into rows that were not rendered', () => {
    const { scroller } = mount(history(0, 200));
    const label = (id: string) => document.querySelector<HTMLElement>(`[data-mesaj-id="${id}"] .mesaj-yazari`);
    act(() => label('m199')!.focus());
    expect(label('m160')).toBeNull();
    for (let i = 0; i < 39; i += 1) fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(label('m160'));
    // The row is scrolled into view: the view's bottom edge is below it and its top above it.
    const offset = -scroller.scrollTop;
    const bottom = bottomOf('m160');
    expect(bottom).toBeGreaterThanOrEqual(offset);
    expect(bottom + 44).toBeLessThanOrEqual(offset + 440);

    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(label('m161'));
  });
});
