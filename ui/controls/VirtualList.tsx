// A scrolling list that renders only the rows in view once it is long: a
// list of thousands of members or friends would otherwise put every row into
// the page. Rows keep list semantics (their position and the list's size are
// told to assistive technology), the row holding the focus stays rendered, and
// short lists render every row as they always did.
import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
import { useCallback, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';

/** Lists shorter than this render every row. */
export const VIRTUAL_FROM = 100;

/** Rows rendered beyond each edge of the view, so keyboard steps find the next row. */
const OVERSCAN = 8;

/**
 * A list never shows more than the window's height. Before the panel layout
 * has sized its panel, a list is as tall as all its rows, which would render
 * every row once.
 */
function observeVisibleRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => report({ width: rect.width, height: Math.min(rect.height, window.innerHeight) }));
}

export interface VirtualListProps<T> extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  readonly items: readonly T[];
  readonly itemKey: (item: T, index: number) => string;
  /** A row's height in pixels before it is measured. */
  readonly estimateSize: (item: T) => number;
  readonly renderItem: (item: T, index: number) => ReactNode;
}

export function VirtualList<T>({ items, itemKey, estimateSize, renderItem, ...rest }: VirtualListProps<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const virtual = items.length >= VIRTUAL_FROM;
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focused === null || focused >= range.count || indexes.includes(focused)) return indexes;
      return [...indexes, focused].sort((a, b) => a - b);
    },
    [focused],
  );
  const virtualizer = useVirtualizer({
    count: items.length,
    enabled: virtual,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => estimateSize(items[index]!),
    getItemKey: (index) => itemKey(items[index]!, index),
    overscan: OVERSCAN,
    rangeExtractor,
    observeElementRect: observeVisibleRect,
  });

  const row = (index: number, style?: CSSProperties) => (
    <div
      key={itemKey(items[index]!, index)}
      role="listitem"
      aria-setsize={items.length}
      aria-posinset={index + 1}
      data-index={index}
      ref={style ? virtualizer.measureElement : undefined}
      style={style}
      onFocus={() => setFocused(index)}
      onBlur={() => setFocused((current) => (current === index ? null : current))}
    >
      {renderItem(items[index]!, index)}
    </div>
  );

  return (
    <div ref={scrollRef} role="list" {...rest}>
      {virtual ? (
        <div className="sanal-liste" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) =>
            row(item.index, { position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${item.start}px)` }),
          )}
        </div>
      ) : (
        items.map((_, index) => row(index))
      )}
    </div>
  );
}
