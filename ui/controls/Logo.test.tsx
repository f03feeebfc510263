import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { Logo } from './Logo';

function ripples(svg: Element) {
  return svg.querySelectorAll(':scope > rect.marka-dalga');
}

describe('Logo', () => {
  it.each([
    [31, 1],
    [20, 1],
    [32, 3],
    [40, 3],
  ])('at %i px draws %i ripple bar(s)', (size, bars) => {
    const { container } = render(<Logo size={size} />);
    const svg = container.querySelector('svg')!;
    expect(ripples(svg)).toHaveLength(bars);
    expect(svg).toHaveAttribute('width', String(size));
  });

  it('two marks on one page use their own clip path and mask', () => {
    const { container } = render(
      <>
        <Logo />
        <Logo />
      </>,
    );
    const ids = Array.from(container.querySelectorAll('clipPath, mask')).map((e) => e.id);
    expect(ids).toHaveLength(4);
    expect(new Set(ids).size).toBe(4);
    // Each mark references its own definitions, with ids that are valid in url(#...).
    for (const svg of Array.from(container.querySelectorAll('svg'))) {
      const clip = svg.querySelector('clipPath')!.id;
      const mask = svg.querySelector('mask')!.id;
      expect(clip).toMatch(/^[A-Za-z][A-Za-z0-9_-]*$/);
      expect(svg.querySelector('[clip-path]')).toHaveAttribute('clip-path', `url(#${clip})`);
      expect(svg.querySelector('[mask]')).toHaveAttribute('mask', `url(#${mask})`);
    }
  });

  it('is an image with a name only when labelled', () => {
    const { container, rerender } = render(<Logo label="Pelmaris" state="waiting" />);
    expect(screen.getByRole('img', { name: 'Pelmaris' })).toHaveClass('marka', 'marka--waiting');
    rerender(<Logo state="offline" />);
    expect(screen.queryByRole('img')).toBeNull();
    expect(container.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
    expect(container.querySelector('svg')).toHaveClass('marka--offline');
  });
});
