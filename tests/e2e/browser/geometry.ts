// Layout measurements made in the page: what part of an element or a text is
// really visible (cut by the window and by every ancestor that clips its
// overflow), whether text lies under a button, and what scrolls sideways.
// `installGeometry` puts the helpers on the page's window; every other
// function here runs them through `page.evaluate`.
import type { Locator, Page } from '@playwright/test';

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

/** A text that lies under a button that does not hold it. */
export interface TextUnderButton {
  readonly text: string;
  readonly button: string;
}

interface Helpers {
  clipBox(element: Element, itself?: boolean): Box;
  visibleBox(element: Element): Box;
  textBoxes(root: Element): Array<{ node: Text; box: Box }>;
  overlaps(a: Box, b: Box): boolean;
  textUnderButtons(root: Element): TextUnderButton[];
  sidewaysScrollers(root: Element): string[];
  brokenTokens(root: Element, pattern: string): string[];
  readingOrder(root: Element, token: string): 'in order' | 'out of order' | 'missing';
}

declare global {
  interface Window {
    pmGeometry?: Helpers;
  }
}

/** Puts the helpers on the page (again after a reload; harmless when they are there). */
function installGeometry(): void {
  const view = (): Box => ({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight });
  const intersect = (a: Box, b: Box): Box => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const boxOf = (r: DOMRect): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const clips = (element: Element): boolean => {
    const style = getComputedStyle(element);
    return style.overflowX !== 'visible' || style.overflowY !== 'visible' || /paint|content|strict/.test(style.contain);
  };
  // The window, cut by the padding box of every ancestor that clips what overflows it (and the element's own when asked).
  const clipBox = (element: Element, itself = false): Box => {
    let box = view();
    for (let ancestor = itself ? element : element.parentElement; ancestor; ancestor = ancestor.parentElement) {
      if (ancestor === document.documentElement || ancestor === document.body || !clips(ancestor)) continue;
      const r = ancestor.getBoundingClientRect();
      const padding = {
        left: r.left + ancestor.clientLeft,
        top: r.top + ancestor.clientTop,
        right: r.left + ancestor.clientLeft + ancestor.clientWidth,
        bottom: r.top + ancestor.clientTop + ancestor.clientHeight,
      };
      box = intersect(box, padding);
    }
    return box;
  };
  const overlaps = (a: Box, b: Box): boolean =>
    Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const shown = (element: Element): boolean => {
    const style = getComputedStyle(element);
    return style.visibility !== 'hidden' && Number(style.opacity) > 0 && element.getClientRects().length > 0;
  };
  // Every line box of every visible text under root, as far as it is not cut off.
  const textBoxes = (root: Element) => {
    const found: Array<{ node: Text; box: Box }> = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      if (node.data.trim() === '' || !node.parentElement || !shown(node.parentElement)) continue;
      const clip = clipBox(node.parentElement, true);
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of Array.from(range.getClientRects())) {
        const box = intersect(boxOf(rect), clip);
        if (box.right - box.left > 0.5 && box.bottom - box.top > 0.5) found.push({ node, box });
      }
    }
    return found;
  };
  const describe = (element: Element) => (element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40);
  const textUnderButtons = (root: Element) => {
    const buttons = Array.from(root.querySelectorAll('button, [role="button"], [role="tab"]')).filter(shown);
    const faults: TextUnderButton[] = [];
    for (const { node, box } of textBoxes(root)) {
      for (const button of buttons) {
        if (button.contains(node)) continue;
        if (overlaps(box, intersect(boxOf(button.getBoundingClientRect()), clipBox(button)))) {
          faults.push({ text: node.data.trim().slice(0, 40), button: describe(button) });
        }
      }
    }
    return faults;
  };
  // Elements under root (root included) that can scroll sideways and have something to scroll.
  const sidewaysScrollers = (root: Element) =>
    [root, ...Array.from(root.querySelectorAll('*'))]
      .filter((element) => {
        const overflow = getComputedStyle(element).overflowX;
        return (overflow === 'auto' || overflow === 'scroll') && element.scrollWidth > element.clientWidth + 1;
      })
      .map((element) => `${element.tagName.toLowerCase()}.${element.className} ${element.scrollWidth} > ${element.clientWidth}`);
  // Every match of the pattern in the texts under root that is laid out over more than one line.
  const brokenTokens = (root: Element, pattern: string) => {
    const broken: string[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      for (const match of node.data.matchAll(new RegExp(pattern, 'g'))) {
        const range = document.createRange();
        range.setStart(node, match.index!);
        range.setEnd(node, match.index! + match[0].length);
        const tops = new Set(Array.from(range.getClientRects()).map((rect) => Math.round(rect.top)));
        if (tops.size > 1) broken.push(match[0]);
      }
    }
    return broken;
  };
  // Whether the token's letters stand left to right on screen, as a left-to-right text's must.
  const readingOrder = (root: Element, token: string) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      const at = node.data.indexOf(token);
      if (at < 0) continue;
      const lefts: number[] = [];
      for (let i = at; i < at + token.length; i += 1) {
        if (/\s/.test(node.data[i]!)) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        lefts.push(range.getBoundingClientRect().left);
      }
      return lefts.every((left, i) => i === 0 || left > lefts[i - 1]!) ? 'in order' : 'out of order';
    }
    return 'missing';
  };
  window.pmGeometry = {
    brokenTokens,
    readingOrder,
    clipBox,
    visibleBox: (element) => intersect(boxOf(element.getBoundingClientRect()), clipBox(element)),
    textBoxes,
    overlaps,
    textUnderButtons,
    sidewaysScrollers,
  };
}

/** Two frames drawn, and every animation and every row's arrival ended. */
export async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined)));
    // A row's arrival is stepped by timers on its own style: wait until every row stands in place.
    await new Promise<void>((done) => {
      const moving = () =>
        [...document.querySelectorAll<HTMLElement>('[style*="will-change"]')].some(
          (row) => row.style.transform !== '' && row.style.transform !== 'translateY(0px)',
        );
      const check = () => (moving() ? setTimeout(check, 20) : done());
      check();
    });
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  });
}

async function helpers(page: Page): Promise<void> {
  await page.evaluate(installGeometry);
}

/** The texts under `root` that lie, visibly, under a shown button that does not hold them. */
export async function textUnderButtons(root: Locator): Promise<TextUnderButton[]> {
  await helpers(root.page());
  return root.evaluate((element) => window.pmGeometry!.textUnderButtons(element));
}

/** Elements under `root` that scroll sideways. */
export async function sidewaysScrollers(root: Locator): Promise<string[]> {
  await helpers(root.page());
  return root.evaluate((element) => window.pmGeometry!.sidewaysScrollers(element));
}

/** The matches of `pattern` (a regular expression's source) in the texts under `root` that break over lines. */
export async function brokenTokens(root: Locator, pattern: string): Promise<string[]> {
  await helpers(root.page());
  return root.evaluate((element, source) => window.pmGeometry!.brokenTokens(element, source), pattern);
}

/** Whether the token (a left-to-right text, found whole in one text node under `root`) reads left to right on screen. */
export async function readingOrder(root: Locator, token: string): Promise<'in order' | 'out of order' | 'missing'> {
  await helpers(root.page());
  return root.evaluate((element, text) => window.pmGeometry!.readingOrder(element, text), token);
}

/** The element's box, and the part of it that the window and its clipping ancestors leave visible. */
export async function boxes(target: Locator): Promise<{ box: Box; visible: Box; view: Box }> {
  await helpers(target.page());
  return target.evaluate((element) => {
    const r = element.getBoundingClientRect();
    return {
      box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      visible: window.pmGeometry!.visibleBox(element),
      view: { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight },
    };
  });
}

/** Whether `inner` lies within `outer`, give or take half a pixel of rounding. */
export function within(inner: Box, outer: Box): boolean {
  return inner.left >= outer.left - 0.5 && inner.top >= outer.top - 0.5 && inner.right <= outer.right + 0.5 && inner.bottom <= outer.bottom + 0.5;
}

/** The clipping box the element's ancestors leave (the window included). */
export async function clipOf(target: Locator): Promise<Box> {
  await helpers(target.page());
  return target.evaluate((element) => window.pmGeometry!.clipBox(element));
}

/** The line boxes of the visible texts under `root`, each with its text. */
export async function textLines(root: Locator): Promise<Array<{ text: string; box: Box }>> {
  await helpers(root.page());
  return root.evaluate((element) => window.pmGeometry!.textBoxes(element).map(({ node, box }) => ({ text: node.data, box })));
}
