import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ContextMenuHost, openContextMenu, type ContextMenuItem } from './ContextMenu';

function items(actions: Record<string, () => void> = {}): ContextMenuItem[] {
  return [
    { code: 'kapali', label: 'Disabled', disabled: true, action: actions.kapali ?? (() => {}) },
    { code: 'okundu', label: 'Read', action: actions.okundu ?? (() => {}) },
    { code: 'sessize-al', label: 'Mute', action: actions['sessize-al'] ?? (() => {}) },
    { code: 'sil', label: 'Delete', danger: true, action: actions.sil ?? (() => {}) },
  ];
}

function setup(list: ContextMenuItem[] = items()) {
  render(
    <>
      <button type="button" onContextMenu={(e) => openContextMenu(e, list)}>
        origin
      </button>
      <button type="button">elsewhere</button>
      <ContextMenuHost />
    </>,
  );
  const origin = screen.getByRole('button', { name: 'origin' });
  return { origin };
}

function menuBox(width: number, height: number, origin?: { left: number; bottom: number }) {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains('baglam-menusu')) return { width, height } as DOMRect;
    if (origin && this.textContent === 'origin')
      return { left: origin.left, bottom: origin.bottom, width: 60, height: 20 } as DOMRect;
    return { width: 0, height: 0, left: 0, top: 0, right: 0, bottom: 0 } as DOMRect;
  });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('context menu', () => {
  it('opens at the pointer and focuses the first enabled item; arrows wrap over enabled items', () => {
    menuBox(150, 120);
    const { origin } = setup();
    fireEvent.contextMenu(origin, { clientX: 100, clientY: 200 });
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe('100px');
    expect(menu.style.top).toBe('200px');
    expect(document.activeElement).toHaveAttribute('data-eylem', 'okundu');

    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toHaveAttribute('data-eylem', 'sessize-al');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    // Past the last item back to the first enabled one; the disabled item is skipped.
    expect(document.activeElement).toHaveAttribute('data-eylem', 'okundu');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toHaveAttribute('data-eylem', 'sil');
  });

  it('Escape closes, goes no further and gives the focus back to the origin', () => {
    menuBox(150, 120);
    const { origin } = setup();
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    fireEvent.contextMenu(origin, { clientX: 10, clientY: 10 });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    document.removeEventListener('keydown', outer);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(origin);
  });

  it('opened from the keyboard it sits under the element, not in the corner', () => {
    menuBox(150, 120, { left: 300, bottom: 240 });
    const { origin } = setup();
    fireEvent.contextMenu(origin, { clientX: 0, clientY: 0 });
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe('312px');
    expect(menu.style.top).toBe('240px');
  });

  it('near the bottom-right corner it is pulled back inside the window', () => {
    menuBox(150, 120);
    const { origin } = setup();
    fireEvent.contextMenu(origin, { clientX: window.innerWidth - 10, clientY: window.innerHeight - 5 });
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 150 - 4}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 120 - 4}px`);
  });

  it('choosing an item closes the menu and runs its action once; disabled items do nothing', () => {
    menuBox(150, 120);
    const mute = vi.fn();
    const disabled = vi.fn();
    const { origin } = setup(items({ 'sessize-al': mute, kapali: disabled }));
    fireEvent.contextMenu(origin, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Disabled' }));
    expect(disabled).not.toHaveBeenCalled();
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Mute' }));
    expect(mute).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['a press outside', () => fireEvent.pointerDown(screen.getByRole('button', { name: 'elsewhere' }))],
    ['losing the window focus', () => fireEvent.blur(window)],
    ['a resize', () => fireEvent(window, new Event('resize'))],
  ])('%s closes it without sending the focus back to the origin', (_, act_) => {
    menuBox(150, 120);
    const { origin } = setup();
    fireEvent.contextMenu(origin, { clientX: 10, clientY: 10 });
    act(() => act_());
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).not.toBe(origin);
  });

  it('a press inside the menu keeps it open', () => {
    menuBox(150, 120);
    const { origin } = setup();
    fireEvent.contextMenu(origin, { clientX: 10, clientY: 10 });
    fireEvent.pointerDown(screen.getByRole('menuitem', { name: 'Read' }));
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it('with no items nothing opens, and the browser menu is still suppressed', () => {
    const { origin } = setup([]);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    act(() => {
      origin.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
