import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { giveListSize } from '../testing/list-size';
import { MemberList } from './MemberList';
import { memberSnapshot } from './test-snapshot';

const members = Array.from({ length: 5000 }, (_, i) => ({ id: `u${i}`, username: `uye_${i}`, group: i < 2500 ? 'A' : 'B' }));
const roles = [{ id: 'r1', name: 'A', color: '' }];

function mount() {
  giveListSize(440, 44);
  render(<MemberList snapshot={memberSnapshot({ members, roles })} />);
  const list = screen.getByRole('list');
  const shown = () => screen.getAllByRole('listitem');
  return { list, shown };
}

describe('a long member list', () => {
  it('renders only the rows around the view, each with its place in the whole list', () => {
    const { shown } = mount();
    const items = shown();
    expect(items.length).toBeGreaterThan(5);
    expect(items.length).toBeLessThan(40);
    expect(items[0]).toHaveAttribute('aria-posinset', '1');
    expect(items[0]).toHaveAttribute('aria-setsize', '5002');
    expect(items[0]!.querySelector('[data-grup="A"]')).toHaveTextContent('A — 2500');
    expect(items[1]!.querySelector('[data-uye="u0"]')).toHaveTextContent('uye_0');
  });

  it('renders the rows that scroll into view, in order', () => {
    const { list, shown } = mount();
    act(() => {
      list.scrollTop = 2495 * 44;
      fireEvent.scroll(list);
    });
    const places = shown().map((item) => Number(item.getAttribute('aria-posinset')));
    expect(places).toContain(2500);
    expect(places).toEqual([...places].sort((a, b) => a - b));
    const heading = document.querySelector('[data-grup="B"]');
    expect(heading).toHaveTextContent('B — 2500');
    expect(heading!.closest('[role="listitem"]')).toHaveAttribute('aria-posinset', '2502');
    expect(document.querySelector('[data-uye="u0"]')).toBeNull();
  });

  it('keeps the focused row rendered while the list scrolls away from it', () => {
    const { list } = mount();
    const row = document.querySelector<HTMLElement>('[data-uye="u3"]')!;
    act(() => row.focus());
    act(() => {
      list.scrollTop = 4000 * 44;
      fireEvent.scroll(list);
    });
    expect(document.querySelector('[data-uye="u3"]')).toBe(row);
    expect(document.activeElement).toBe(row);
    expect(document.querySelector('[data-uye="u3999"]')).not.toBeNull();
  });
});
