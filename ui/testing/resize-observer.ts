// jsdom has no ResizeObserver. This one lets a test play the browser: it
// keeps what each observer watches and, when the test says so, delivers the
// sizes the test gives, as entries with a border box, as the browser does
// after a layout.
import { vi } from 'vitest';

class TestResizeObserver {
  readonly watched = new Set<Element>();
  constructor(readonly callback: ResizeObserverCallback) {
    observers.add(this);
  }
  observe(target: Element): void {
    this.watched.add(target);
  }
  unobserve(target: Element): void {
    this.watched.delete(target);
  }
  disconnect(): void {
    this.watched.clear();
    observers.delete(this);
  }
}

const observers = new Set<TestResizeObserver>();

export function installResizeObserver(): void {
  observers.clear();
  vi.stubGlobal('ResizeObserver', TestResizeObserver);
}

/**
 * Tells every observer the height of each watched element `heightOf` gives a
 * height for (others are left out, as elements whose size did not change).
 */
export function deliverSizes(heightOf: (element: Element) => number | undefined): void {
  for (const observer of [...observers]) {
    const entries = [...observer.watched].flatMap((target) => {
      const height = heightOf(target);
      if (height === undefined) return [];
      const box = { blockSize: height, inlineSize: 300 };
      const entry = {
        target,
        borderBoxSize: [box],
        contentBoxSize: [box],
        devicePixelContentBoxSize: [box],
        contentRect: { x: 0, y: 0, top: 0, left: 0, width: 300, height, right: 300, bottom: height, toJSON: () => ({}) },
      };
      return [entry as unknown as ResizeObserverEntry];
    });
    if (entries.length > 0) observer.callback(entries, observer as unknown as ResizeObserver);
  }
}
