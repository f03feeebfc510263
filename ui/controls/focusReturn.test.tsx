import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveListSize } from '../testing/list-size';
import { focusOriginOf, returnFocus } from './focusReturn';
import { VirtualList } from './VirtualList';

afterEach(() => vi.unstubAllGlobals());

const names = (count: number) => Array.from({ length: count }, (_, i) => `r${i}`);

// Each row holds two controls; the second opens things.
function mount(items: string[]) {
  const list = (next: string[]) => (
    <VirtualList
      items={next}
      itemKey={(name) => name}
      estimateSize={() => 50}
      renderItem={(name) => (
        <>
          <button type="button">{name}</button>
          <button type="button">{`${name} menu`}</button>
        </>
      )}
    />
  );
  const view = render(list(items));
  const scroller = screen.getByRole('list');
  const scrollTo = (top: number) =>
    act(() => {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
    });
  return { scroller, scrollTo, update: (next: string[]) => view.rerender(list(next)) };
}

const control = (name: string) => screen.queryByRole('button', { name });

describe('focus given back to where a card, menu or dialog was opened', () => {
  it('goes to the same control of the opener\'s row when the list has unmounted the row meanwhile', () => {
    giveListSize(400, 50);
    const { scrollTo } = mount(names(300));
    const origin = focusOriginOf(control('r3 menu'));
    scrollTo(200 * 50);
    expect(control('r3 menu')).toBeNull();

    act(() => returnFocus(origin));
    expect(control('r3 menu')).not.toBeNull();
    expect(document.activeElement).toBe(control('r3 menu'));
  });

  it('goes to the same control of the row now in its place when the opener\'s row is gone, never to the body', () => {
    giveListSize(400, 50);
    const { update } = mount(names(300));
    const origin = focusOriginOf(control('r3'));
    update(names(300).filter((name) => name !== 'r3'));

    act(() => returnFocus(origin));
    expect(document.activeElement).toBe(control('r4'));
  });

  it('goes to the list itself when the opener\'s row is gone and its place is not known', () => {
    giveListSize(400, 50);
    const { scroller, update } = mount(names(300));
    const origin = focusOriginOf(control('r3'))!;
    update(names(300).filter((name) => name !== 'r3'));

    act(() => returnFocus({ ...origin, row: { ...origin.row!, place: -1 } }));
    expect(document.activeElement).toBe(scroller);
  });

  it('goes straight back to an opener still in the page', () => {
    giveListSize(400, 50);
    mount(names(20));
    const origin = focusOriginOf(control('r3 menu'));
    control('r0')!.focus();
    returnFocus(origin);
    expect(document.activeElement).toBe(control('r3 menu'));
  });
});
