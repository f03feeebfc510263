import type { KeyboardEvent } from 'react';

/** Props that make a non-button element act as one: focusable, Enter and Space click it. */
export function buttonLike(activate: (element: HTMLElement) => void) {
  return {
    role: 'button',
    tabIndex: 0,
    onClick: (e: { currentTarget: HTMLElement }) => activate(e.currentTarget),
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      activate(e.currentTarget);
    },
  } as const;
}
