import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { Avatar } from './Avatar';

describe('Avatar', () => {
  it('an image that fails hides itself so the initial shows; a new address tries again', () => {
    const { container, rerender } = render(<Avatar size={34} initial="A" src="virazav://x/1" />);
    const img = container.querySelector('img')!;
    expect(img).toHaveAttribute('alt', '');
    expect(img).toHaveAttribute('draggable', 'false');
    fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container).toHaveTextContent('A');
    rerender(<Avatar size={34} initial="A" src="virazav://x/2" />);
    expect(container.querySelector('img')).toHaveAttribute('src', 'virazav://x/2');
  });

});
