// A scrolling list that renders only the rows in view once it is long: a
// list of thousands of members or friends, hundreds of channels or messages
// would otherwise put every row into the page. Rows keep list semantics (their
// position and the list's size are told to assistive technology), the row
// holding the focus stays rendered, the arrow keys move between rows and bring
// an unrendered one into view, and short lists render every row as they
// always did.
//
// Rows that come, go, move or change size never move the rows the reader
// sees: a short list leaves that to the browser's scroll anchoring, a long
// one keeps its first row in view by key (see useFlowVirtualizer.ts), and a
// list that grows long or short carries that row across (see pagePlace.ts).
import {
  defaultRangeExtractor,
  observeElementOffset,
  observeElementRect,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type HTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { FOCUS_ROW_EVENT, ROW_FOCUSABLE, ROW_KEY_ATTRIBUTE, type FocusRowRequest } from './focusReturn';
import { readPagePlace, readRowHeights, rowsOrigin, rowTop, type PagePlace } from './pagePlace';
import { RowHeights } from './rowHeights';
import { useFocusAfterRemoval } from './useFocusAfterRemoval';
import { measuredSize, useFlowVirtualizer, type PlacedRow } from './useFlowVirtualizer';

/** Lists shorter than this render every row. */
export const VIRTUAL_FROM = 100;

/** Rows rendered beyond each edge of the view, so keyboard steps find the next row. */
const OVERSCAN = 8;

/** Controls that use the arrow keys themselves. */
const OWN_ARROWS = 'input, textarea, select, [role="menu"], [role="listbox"]';

type Scroller = Virtualizer<HTMLDivElement, Element>;

/**
 * A list never shows more than the window's height. Before the panel layout
 * has sized its panel, a list is as tall as all its rows, which would render
 * every row once.
 */
function observeVisibleRect(instance: Scroller, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => report({ width: rect.width, height: Math.min(rect.height, window.innerHeight) }));
}

// A list anchored at its end lives in a bottom-up (reverse column) scroller:
// the browser keeps it at its last row while the view is there, and rows
// added before the first keep the view where it is. Its offset counts from
// the bottom, where such a scroller's scrollTop is 0 and grows negative
// upwards; the virtualizer's first index is the list's last row.
function observeOffsetFromEnd(instance: Scroller, report: (offset: number, scrolling: boolean) => void) {
  const element = instance.scrollElement;
  if (!element) return undefined;
  const read = (scrolling: boolean) => () => report(Math.max(0, -element.scrollTop), scrolling);
  const onScroll = read(true);
  let settle: ReturnType<typeof setTimeout> | undefined;
  const handler = () => {
    onScroll();
    clearTimeout(settle);
    settle = setTimeout(read(false), 150);
  };
  read(false)();
  element.addEventListener('scroll', handler, { passive: true });
  return () => {
    clearTimeout(settle);
    element.removeEventListener('scroll', handler);
  };
}

// Rows are brought into view at once: a list row never scrolls smoothly.
function scrollFromStart(offset: number, { adjustments = 0 }: { adjustments?: number }, instance: Scroller) {
  const element = instance.scrollElement;
  if (element) element.scrollTop = offset + adjustments;
}

function scrollFromEnd(offset: number, { adjustments = 0 }: { adjustments?: number }, instance: Scroller) {
  const element = instance.scrollElement;
  // Never -0: the bottom is 0.
  if (element) element.scrollTop = offset + adjustments > 0 ? -(offset + adjustments) : 0;
}

/** Rows stay in the document in list order, which reading and Tab follow. */
function inListOrder<V>(shown: readonly V[], fromEnd: boolean): readonly V[] {
  return fromEnd ? [...shown].reverse() : shown;
}

export interface VirtualListProps<T> extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  readonly items: readonly T[];
  readonly itemKey: (item: T, index: number) => string;
  /** A row's height in pixels before it is measured. */
  readonly estimateSize: (item: T) => number;
  readonly renderItem: (item: T, index: number) => ReactNode;
  /** Space between rows in pixels, as the list's own layout would leave it. */
  readonly gap?: number;
  /**
   * 'end': the list opens at its last row and stays there while the user has
   * not scrolled away (the scroller must be a reverse column).
   */
  readonly anchor?: 'start' | 'end';
  /** Wraps the rows (and `lead`) in an element of this class. */
  readonly innerClassName?: string;
  /**
   * Shown inside the scroller before the first row; not a row itself (it has
   * no place in the count), but an item of the list for assistive technology,
   * as a list holds nothing else.
   */
  readonly lead?: ReactNode;
  /** A row a short list keeps out of the layout (a long list is given only the rows it shows). */
  readonly rowHidden?: (item: T) => boolean;
}

export function VirtualList<T>({
  items,
  itemKey,
  estimateSize,
  renderItem,
  gap = 0,
  anchor = 'start',
  innerClassName,
  lead,
  rowHidden,
  onKeyDown,
  style,
  ...rest
}: VirtualListProps<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  // The row holding the focus (by key: rows may come in before it), and the
  // one the keyboard moved to (by place in the list, for one render).
  const [focused, setFocused] = useState<string | null>(null);
  const [focusTarget, setFocusTarget] = useState<number | null>(null);
  // Which of the target row's controls takes the focus; the first when -1.
  const targetControl = useRef(-1);
  const count = items.length;
  const virtual = count >= VIRTUAL_FROM;
  const fromEnd = anchor === 'end';
  // The virtualizer's index of a row, and back; the same map both ways.
  const flip = useCallback((index: number) => (fromEnd ? count - 1 - index : index), [fromEnd, count]);
  const focusedIndex = useMemo(
    () => (focused === null ? -1 : items.findIndex((item, index) => itemKey(item, index) === focused)),
    [items, itemKey, focused],
  );
  const keep = focusTarget ?? (focusedIndex === -1 ? null : focusedIndex);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      const kept = keep === null || keep >= range.count ? null : flip(keep);
      if (kept === null || indexes.includes(kept)) return indexes;
      return [...indexes, kept].sort((a, b) => a - b);
    },
    [keep, flip],
  );
  const [heights] = useState(() => new RowHeights());
  const estimateOf = (item: T, index: number) => heights.estimate(itemKey(item, index), estimateSize(item));

  // The list switching between rendering every row and only those in view:
  // the reader's place (and, growing long, the rows' sizes) read from the
  // page as it still stands, before this render's rows replace it.
  const rowsRef = useRef<HTMLDivElement>(null);
  const shown = useRef<{ items: readonly T[]; virtual: boolean } | null>(null);
  const carried = useRef<PagePlace | null>(null);
  if (shown.current !== null && shown.current.virtual !== virtual && carried.current === null) {
    const scroller = scrollRef.current;
    const rowBox = rowsRef.current ?? scroller;
    const before = shown.current.items;
    const keyAt = (index: number) => (index < before.length ? itemKey(before[index]!, index) : null);
    if (scroller && rowBox) {
      carried.current = readPagePlace(scroller, rowBox, keyAt, fromEnd);
      if (virtual) heights.laidOut(readRowHeights(rowBox, keyAt, gap));
    }
  }
  // How far the rows start from the scroller's start, measured as the list grows long.
  const origin = useRef<number | null>(null);

  const { virtualizer, plan, moveTo } = useFlowVirtualizer({
    count,
    // A row's place in the list tells its index; it changes only when the row moves.
    indexAttribute: 'aria-posinset',
    enabled: virtual,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => estimateOf(items[flip(index)]!, flip(index)),
    measureElement: (element, entry, instance) => {
      const index = instance.indexFromElement(element);
      const size = measuredSize(element, entry, instance);
      // Not measured yet: it keeps the size it stands at.
      if (size === null) return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
      const item = items[flip(index)];
      if (item !== undefined) heights.measured(itemKey(item, flip(index)), estimateSize(item), size);
      return size;
    },
    getItemKey: (index) => itemKey(items[flip(index)]!, flip(index)),
    overscan: OVERSCAN,
    gap,
    rangeExtractor,
    observeElementRect: observeVisibleRect,
    ...(fromEnd
      ? { observeElementOffset: observeOffsetFromEnd, scrollToFn: scrollFromEnd }
      : { observeElementOffset, scrollToFn: scrollFromStart }),
  }, {
    rows: items,
    fromEnd,
    origin: () => origin.current ?? 0,
    indexOfKey: (key) => {
      const index = items.findIndex((item, at) => itemKey(item, at) === key);
      return index === -1 ? -1 : flip(index);
    },
  });

  virtualizer.indexFromElement = (element) => {
    const place = Number(element.getAttribute('aria-posinset'));
    return place > 0 ? flip(place - 1) : -1;
  };

  // The switch is committed: the row the reader saw goes back to where it stood.
  useLayoutEffect(() => {
    const place = carried.current;
    carried.current = null;
    const switched = shown.current !== null && shown.current.virtual !== virtual;
    shown.current = { items, virtual };
    const scroller = scrollRef.current;
    const rowBox = rowsRef.current ?? scroller;
    if (virtual && scroller && rowsRef.current && (switched || origin.current === null)) {
      origin.current = rowsOrigin(scroller, rowsRef.current, fromEnd);
    }
    if (!switched || !place || !scroller || !rowBox) return;
    if (place.atEnd) {
      if (virtual) moveTo(0);
      else scroller.scrollTop = 0;
      return;
    }
    const index = items.findIndex((item, at) => itemKey(item, at) === place.key);
    if (index === -1) return;
    if (virtual) {
      // Where the virtualizer lays the row out, counted as its scroll position is.
      virtualizer.getTotalSize();
      const item = virtualizer.measurementsCache[flip(index)];
      if (!item) return;
      const height = scroller.clientHeight;
      const from = origin.current ?? 0;
      moveTo(fromEnd ? from + item.end + place.top - height : from + item.start - place.top);
      return;
    }
    const row = rowBox.querySelector(`:scope > [aria-posinset="${index + 1}"]`);
    if (row) scroller.scrollTop += rowTop(scroller, row) - place.top;
  });

  // The keyboard's target is rendered by now; focusing it also scrolls it fully into view.
  useLayoutEffect(() => {
    if (focusTarget === null) return;
    const row = scrollRef.current?.querySelector<HTMLElement>(`[aria-posinset="${focusTarget + 1}"]`);
    setFocusTarget(null);
    const place = targetControl.current;
    targetControl.current = -1;
    if (!row) return;
    const controls = row.querySelectorAll<HTMLElement>(ROW_FOCUSABLE);
    const control = controls[place] ?? controls[0];
    if (control) {
      control.focus();
      return;
    }
    // A row without controls takes the focus itself, only from the keyboard.
    row.tabIndex = -1;
    row.focus();
  }, [focusTarget]);

  const moveFocus = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (step === undefined || !(e.target instanceof Element) || e.target.closest(OWN_ARROWS)) return;
    const from = e.target.closest('[aria-posinset]');
    if (!from || !scrollRef.current?.contains(from)) return;
    const next = Number(from.getAttribute('aria-posinset')) - 1 + step;
    if (next < 0 || next >= count) return;
    e.preventDefault();
    if (virtual) virtualizer.scrollToIndex(flip(next), { align: 'auto' });
    targetControl.current = -1;
    setFocusTarget(next);
  };

  // A card, menu or dialog opened from a row that has been scrolled away
  // since gives the focus back to that row: it is brought back into view.
  const focusRowByKey = useRef<(request: FocusRowRequest) => void>(() => {});
  focusRowByKey.current = ({ key, control, place }) => {
    let at = items.findIndex((item, index) => itemKey(item, index) === key);
    const element = scrollRef.current;
    // The row is gone: the row now in its place, else the one before, takes the focus.
    if (at === -1 && place >= 0 && count > 0) at = Math.min(place, count - 1);
    if (at === -1) {
      // Nothing known of its place: the list itself keeps the focus.
      if (element) {
        element.tabIndex = -1;
        element.focus();
      }
      return;
    }
    if (virtual) virtualizer.scrollToIndex(flip(at), { align: 'auto' });
    targetControl.current = control;
    setFocusTarget(at);
  };
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return undefined;
    const onRequest = (e: Event) => focusRowByKey.current((e as CustomEvent<FocusRowRequest>).detail);
    element.addEventListener(FOCUS_ROW_EVENT, onRequest);
    return () => element.removeEventListener(FOCUS_ROW_EVENT, onRequest);
  }, []);

  // A row that goes away with the focus in it (a deleted message, a declined
  // request) hands the focus to the row that took its place.
  useFocusAfterRemoval(scrollRef, '[aria-posinset]');

  const focusRow = useCallback((key: string) => setFocused(key), []);
  const blurRow = useCallback((key: string) => setFocused((current) => (current === key ? null : current)), []);

  // Every rendered row is told the list's new size here, as the rows that did
  // not change otherwise render nothing (see ListRow).
  useLayoutEffect(() => {
    const size = String(count);
    for (const item of (rowsRef.current ?? scrollRef.current)?.children ?? []) {
      if (item.hasAttribute('aria-setsize') && item.getAttribute('aria-setsize') !== size) item.setAttribute('aria-setsize', size);
    }
  }, [count]);

  const row = (index: number, measure: boolean) => {
    const item = items[index]!;
    const key = itemKey(item, index);
    return (
      <ListRow
        key={key}
        rowKey={key}
        item={item}
        index={index}
        setSize={count}
        hidden={!measure && rowHidden !== undefined && rowHidden(item)}
        measureRef={measure ? virtualizer.measureElement : undefined}
        renderItem={renderItem}
        onFocusRow={focusRow}
        onBlurRow={blurRow}
      />
    );
  };

  // A row kept apart from the others (the focused one) stands across a spacer
  // as tall as the rows between; in a bottom-up list the spacer is below it.
  const placed = ({ item, spaceBefore }: PlacedRow) => {
    const index = flip(item.index);
    if (spaceBefore <= 0) return [row(index, true)];
    const spacer = <div key={`\u0000${item.key as string}`} aria-hidden="true" style={{ height: spaceBefore, flexShrink: 0 }} />;
    return fromEnd ? [row(index, true), spacer] : [spacer, row(index, true)];
  };

  const leadItem = lead === undefined || lead === null || lead === false ? null : <div role="listitem">{lead}</div>;

  const rows = virtual ? (
    // Rows stand in flow between the space of the rows before and after them.
    // Never shrunk by a flex scroller: its height is what lets the view scroll over every row.
    <div
      ref={rowsRef}
      className="sanal-liste"
      style={{
        display: 'flex',
        flexDirection: 'column',
        rowGap: gap,
        flexShrink: 0,
        paddingTop: fromEnd ? plan.after : plan.before,
        paddingBottom: fromEnd ? plan.before : plan.after,
      }}
    >
      {inListOrder(plan.rows, fromEnd).flatMap(placed)}
    </div>
  ) : (
    items.map((_, index) => row(index, false))
  );

  return (
    <div
      ref={scrollRef}
      role="list"
      {...rest}
      // The virtualizer keeps the rows in view in place itself; the browser's
      // scroll anchoring would move them a second time.
      style={virtual ? { ...style, overflowAnchor: 'none' } : style}
      onKeyDown={(e) => {
        onKeyDown?.(e);
        if (!e.defaultPrevented) moveFocus(e);
      }}
    >
      {innerClassName === undefined ? (
        <>
          {leadItem}
          {rows}
        </>
      ) : (
        <div ref={virtual ? undefined : rowsRef} className={innerClassName}>
          {leadItem}
          {rows}
        </div>
      )}
    </div>
  );
}

interface ListRowProps<T> {
  readonly rowKey: string;
  readonly item: T;
  /** The row's place in the whole list, from 0. */
  readonly index: number;
  /** The list's length; a change alone does not render the row (the list writes it on every row). */
  readonly setSize: number;
  /** Out of the layout, with no space between it and the next row. */
  readonly hidden: boolean;
  /** Given for a row the virtualizer measures. */
  readonly measureRef: ((element: Element | null) => void) | undefined;
  readonly renderItem: (item: T, index: number) => ReactNode;
  readonly onFocusRow: (key: string) => void;
  readonly onBlurRow: (key: string) => void;
}

function ListRowOf<T>({ rowKey, item, index, setSize, hidden, measureRef, renderItem, onFocusRow, onBlurRow }: ListRowProps<T>) {
  return (
    <div
      role="listitem"
      aria-setsize={setSize}
      aria-posinset={index + 1}
      {...{ [ROW_KEY_ATTRIBUTE]: rowKey }}
      hidden={hidden || undefined}
      ref={measureRef}
      onFocus={() => onFocusRow(rowKey)}
      onBlur={() => onBlurRow(rowKey)}
    >
      {renderItem(item, index)}
    </div>
  );
}

const sameRowBesidesSize = <T,>(a: ListRowProps<T>, b: ListRowProps<T>) =>
  a.rowKey === b.rowKey &&
  a.item === b.item &&
  a.index === b.index &&
  a.hidden === b.hidden &&
  a.measureRef === b.measureRef &&
  a.renderItem === b.renderItem &&
  a.onFocusRow === b.onFocusRow &&
  a.onBlurRow === b.onBlurRow;

// A row renders again only when its item, place or rendering changes: a list
// that grows by one row renders that row alone.
const ListRow = memo(ListRowOf, sameRowBesidesSize) as typeof ListRowOf;
