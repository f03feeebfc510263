import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveListSize, layOutRows } from '../testing/list-size';
import { deliverSizes, installResizeObserver } from '../testing/resize-observer';
import { VirtualList } from './VirtualList';

// Rows measure 44 px with 8 px between them; the list shows 440 px. Rows are
// estimated at 50 px until one is measured.
const ROW = 44;
const GAP = 8;
const STRIDE = ROW + GAP;

afterEach(() => vi.unstubAllGlobals());

const names = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `r${from + i}`);

function List({ items, anchor, onCommit }: { items: string[]; anchor: 'start' | 'end'; onCommit?: () => void }) {
  return (
    <Profiler id="liste" onRender={() => onCommit?.()}>
      <VirtualList
        items={items}
        itemKey={(name) => name}
        estimateSize={() => 50}
        gap={GAP}
        anchor={anchor}
        renderItem={(name) => <button type="button">{name}</button>}
      />
    </Profiler>
  );
}

function mount(items: string[], anchor: 'start' | 'end') {
  const commits = { count: 0 };
  const view = render(<List items={items} anchor={anchor} onCommit={() => (commits.count += 1)} />);
  const update = (next: string[]) => view.rerender(<List items={next} anchor={anchor} onCommit={() => (commits.count += 1)} />);
  const scroller = screen.getByRole('list');
  const scrollTo = (top: number) =>
    act(() => {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
    });
  return { update, scroller, scrollTo, commits };
}

const rowsBox = () => document.querySelector<HTMLElement>('.sanal-liste')!;
const listItems = () => Array.from(rowsBox().querySelectorAll<HTMLElement>('[role="listitem"]'));
const shown = () => listItems().map((row) => row.textContent);
const rowOf = (name: string) => screen.getByRole('button', { name }).closest<HTMLElement>('[role="listitem"]')!;

/** Every rendered row stands where its place in the whole list puts it, as the browser lays the rows out. */
function expectRowsInPlace(rowHeight = ROW) {
  const { tops, height } = layOutRows(rowsBox(), rowHeight);
  const setSize = Number(listItems()[0]!.getAttribute('aria-setsize'));
  expect(height).toBe(setSize * (rowHeight + GAP) - GAP);
  for (const row of listItems()) {
    const place = Number(row.getAttribute('aria-posinset')) - 1;
    expect(tops.get(row)).toBe(place * (rowHeight + GAP));
  }
}

/** The rows report their size as a browser would after laying them out. */
const rowsMeasure = (height: (row: Element) => number | undefined) =>
  act(() => deliverSizes((element) => (element.hasAttribute('aria-posinset') ? height(element) : undefined)));

describe('a long list lays its rows out in flow', () => {
  it.each([
    { anchor: 'start' as const, scrollTop: 120 * STRIDE },
    { anchor: 'end' as const, scrollTop: -120 * STRIDE },
  ])('leaves the space of the rows not rendered before and after the rendered ones ($anchor)', ({ anchor, scrollTop }) => {
    giveListSize(440, ROW);
    const { scrollTo } = mount(names(0, 300), anchor);
    scrollTo(scrollTop);
    expect(shown().length).toBeLessThan(40);
    expect(listItems().every((row) => !row.hasAttribute('style'))).toBe(true);
    expectRowsInPlace();
  });

  it('keeps the focused row in its place while the rows in view are far from it', () => {
    giveListSize(440, ROW);
    const { scrollTo } = mount(names(0, 300), 'start');
    act(() => screen.getByRole('button', { name: 'r2' }).focus());
    scrollTo(200 * STRIDE);
    expect(shown()).toContain('r2');
    expect(shown()).toContain('r205');
    expect(shown()).not.toContain('r100');
    expectRowsInPlace();
  });

  it('appends the newest row and drops the oldest without touching the rows that stay', () => {
    giveListSize(440, ROW);
    const { update } = mount(names(0, 200), 'end');
    const stay = listItems().filter((row) => row.textContent !== 'r0');
    const touched: string[] = [];
    const watcher = new MutationObserver((records) => records.forEach((r) => touched.push(`${r.type} ${r.attributeName ?? ''}`)));
    stay.forEach((row) => watcher.observe(row, { attributes: true, attributeFilter: ['style'] }));

    update(names(1, 201));
    watcher.disconnect();
    expect(touched).toEqual([]);
    expect(shown().at(-1)).toBe('r200');
    // The rows stay the same elements (the window moved by one row), each told its new place.
    const kept = stay.filter((row) => row.isConnected);
    expect(kept.length).toBeGreaterThanOrEqual(stay.length - 1);
    expect(kept.map((row) => row.getAttribute('aria-posinset'))).toEqual(kept.map((row) => row.textContent!.slice(1)));
    expect(rowOf('r200')).toHaveAttribute('aria-posinset', '200');
    expect(rowOf('r200')).toHaveAttribute('aria-setsize', '200');
    expectRowsInPlace();
  });
});

describe('a list renders only the rows that changed', () => {
  // The rows as a list whose own render keeps its row function renders them, counted per row.
  function countedList(anchor: 'start' | 'end') {
    const renders = new Map<string, number>();
    const renderItem = (name: string) => {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return <button type="button">{name}</button>;
    };
    const List = ({ items }: { items: string[] }) => (
      <VirtualList items={items} itemKey={(name) => name} estimateSize={() => 50} gap={GAP} anchor={anchor} renderItem={renderItem} />
    );
    return { List, renders };
  }

  it.each([
    ['a long list gaining its newest row', 'end' as const, names(0, 200), names(0, 201), ['r200']],
    ['a long list losing its oldest row as the newest comes', 'end' as const, names(0, 200), names(1, 201), 'moved'],
    ['a short list gaining a row', 'start' as const, names(0, 5), names(0, 6), ['r5']],
    ['a row replaced in place', 'start' as const, names(0, 5), ['r0', 'r1', 'x2', 'r3', 'r4'], ['x2']],
  ])('%s', (_, anchor, before, after, expected) => {
    giveListSize(440, ROW);
    const { List, renders } = countedList(anchor);
    const view = render(<List items={before} />);
    renders.clear();
    view.rerender(<List items={after} />);
    // Rows that moved to another place render again; the others do not.
    const moved = expected === 'moved' ? shownNow().filter((name) => name !== 'r200') : [];
    const want = expected === 'moved' ? [...moved, 'r200'] : (expected as string[]);
    expect([...renders.keys()].sort()).toEqual([...want].sort());
    // Every row shown holds the list's new size and its own place.
    for (const row of screen.getAllByRole('listitem')) {
      expect(row).toHaveAttribute('aria-setsize', String(after.length));
      expect(row).toHaveAttribute('aria-posinset', String(after.indexOf(row.textContent!) + 1));
    }
  });
});

/** The names of the rows shown, in list order. */
const shownNow = () => screen.getAllByRole('listitem').map((row) => row.textContent!);

describe('a long list measures its rows through the resize observer', () => {
  function observedList(items: string[]) {
    installResizeObserver();
    giveListSize(440, ROW);
    const list = mount(items, 'end');
    // Rows rendered after this report stand at the size it taught.
    rowsMeasure(() => ROW);
    return list;
  }

  it('mounts a new row at the size its kind measured, without reading the layout', () => {
    const { update } = observedList(names(0, 200));
    const reads = [
      vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get'),
      vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get'),
      vi.spyOn(Element.prototype, 'scrollTop', 'get'),
      vi.spyOn(Element.prototype, 'getBoundingClientRect'),
    ];
    reads.forEach((read) => read.mockClear());

    update(names(1, 201));
    expect(reads.map((read) => read.mock.calls.length)).toEqual([0, 0, 0, 0]);
    expect(shown().at(-1)).toBe('r200');
    expectRowsInPlace();
  });

  it('renders nothing when a row changes its size but the rows to render and the spaces stay', () => {
    const { commits } = observedList(names(0, 200));
    const before = shown();
    commits.count = 0;
    rowsMeasure((row) => (row.textContent === 'r199' ? ROW + 16 : undefined));
    expect(commits.count).toBe(0);
    expect(shown()).toEqual(before);
  });

  it('renders the rows a size change brings into view at once, inside the observer callback', () => {
    observedList(names(0, 200));
    const before = shown();
    const react = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    react.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      // As the browser calls it, outside any test helper that would flush React's work.
      deliverSizes((element) => (element.hasAttribute('aria-posinset') ? 4 * ROW : undefined));
      expect(shown().length).toBeLessThan(before.length);
      expect(shown().at(-1)).toBe('r199');
    } finally {
      react.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });

  it('keeps the view on the rows the user reads when a row comes in below them, at the size its kind measured', () => {
    const { update, scroller, scrollTo } = observedList(names(0, 200));
    scrollTo(-60 * STRIDE);
    const before = shown();
    const below = parseFloat(rowsBox().style.paddingBottom);

    update(names(0, 201));
    expect(shown()).toEqual(before);
    expect(parseFloat(rowsBox().style.paddingBottom)).toBe(below + STRIDE);
    expect(scroller.scrollTop).toBe(-61 * STRIDE);
  });
});

describe('a list with a lead', () => {
  it.each([
    ['short', 3],
    ['long', 150],
  ])('a %s list holds list items alone: the lead is one, outside the count', (_, length) => {
    giveListSize(440);
    render(
      <VirtualList
        items={names(0, length)}
        itemKey={(name) => name}
        estimateSize={() => 50}
        lead={
          <>
            <button type="button">baş</button>
            <h3>başlık</h3>
          </>
        }
        renderItem={(name) => <button type="button">{name}</button>}
      />,
    );
    const list = screen.getByRole('list');
    // What assistive technology sees under the list: generic wrappers and hidden spacers do not count.
    const owned = (element: Element): Element[] =>
      Array.from(element.children).flatMap((child) =>
        child.getAttribute('aria-hidden') === 'true' ? [] : child.hasAttribute('role') ? [child] : owned(child),
      );
    const items = owned(list);
    expect(items.length).toBeGreaterThan(1);
    expect(items.map((item) => item.getAttribute('role'))).toEqual(items.map(() => 'listitem'));
    expect(items[0]).toHaveTextContent('başbaşlık');
    expect(items[0]).not.toHaveAttribute('aria-posinset');
    expect(items[1]).toHaveAttribute('aria-posinset', '1');
    expect(items[1]).toHaveAttribute('aria-setsize', String(length));
  });
});
