import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { useState } from 'react';
import { insertIntoInput } from './insert';

function field(value: string, selection: [number, number] | null, maxLength?: number) {
  const el = document.createElement('textarea');
  document.body.append(el);
  el.value = value;
  if (maxLength !== undefined) el.maxLength = maxLength;
  if (selection) el.setSelectionRange(selection[0], selection[1]);
  return el;
}

describe('inserting into an input', () => {
  it.each([
    // value, selection, text, range, limit, value after, caret after
    ['merhaba', [7, 7], ' 👍', undefined, undefined, 'merhaba 👍', 10],
    ['ab', [1, 1], ':ok: ', undefined, undefined, 'a:ok: b', 6],
    ['a yok b', [2, 5], '🔥', undefined, undefined, 'a 🔥 b', 4],
    ['selam :mu', [9, 9], ':mutlu: ', [6, 9], undefined, 'selam :mutlu: ', 14],
    ['abc', [1, 1], 'xy', [2, 99], undefined, 'abxy', 4],
    ['12345', [5, 5], '67', undefined, 7, '1234567', 7],
    ['12345', [1, 4], '678', undefined, 5, '16785', 4],
  ] as const)('%j at %j + %j', (value, selection, text, range, limit, after, caret) => {
    const el = field(value, [selection[0], selection[1]], limit);
    const onInput = vi.fn();
    document.body.addEventListener('input', onInput);
    expect(insertIntoInput(el, text, range?.[0], range?.[1])).toBe(true);
    document.body.removeEventListener('input', onInput);
    expect(el.value).toBe(after);
    expect([el.selectionStart, el.selectionEnd]).toEqual([caret, caret]);
    expect(document.activeElement).toBe(el);
    // The event bubbles, so the input's owner sees the change.
    expect(onInput).toHaveBeenCalledTimes(1);
    el.remove();
  });

  it.each([
    ['one past the limit', '12345', '67', 6],
    ['a code unit past it (a character outside the basic plane)', '1234', '🔥', 5],
  ])('changes nothing when %s', (_name, value, text, limit) => {
    const el = field(value, [value.length, value.length], limit);
    const onInput = vi.fn();
    el.addEventListener('input', onInput);
    expect(insertIntoInput(el, text)).toBe(false);
    expect(el.value).toBe(value);
    expect(onInput).not.toHaveBeenCalled();
    expect(document.activeElement).not.toBe(el);
    el.remove();
  });

  it("reaches a controlled React field's onChange", () => {
    const seen: string[] = [];
    function Owner() {
      const [text, setText] = useState('selam');
      return (
        <textarea
          aria-label="mesaj"
          value={text}
          onChange={(e) => {
            seen.push(e.target.value);
            setText(e.target.value);
          }}
        />
      );
    }
    render(<Owner />);
    const el = screen.getByRole('textbox', { name: 'mesaj' }) as HTMLTextAreaElement;
    el.setSelectionRange(5, 5);
    insertIntoInput(el, ' :ok: ');
    expect(seen).toEqual(['selam :ok: ']);
    expect(el.value).toBe('selam :ok: ');
  });
});
