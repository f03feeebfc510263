// A user's value shown beside the program's own words: direction controls in
// it reorder nothing outside it, in the page's text and in plain-text titles.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { MemberList } from '../../members/MemberList';
import { memberSnapshot } from '../../members/test-snapshot';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { renderWithSnapshot } from '../../testing/snapshot-store';
import { giveWorkAreaSize } from '../../testing/work-area';
import { workArea } from './layout';
import { MainShell } from './MainShell';
import { snapshot } from './test-snapshot';

const CONTROLS = [
  ['an override', '\u202E'],
  ['an embedding', '\u202B'],
  ['an isolate left open', '\u2067'],
] as const;

/** The text with each <bdi> element's content put between isolate marks, as it is laid out. */
function laidOutText(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? '';
  const inner = Array.from(node.childNodes, laidOutText).join('');
  return node.nodeName === 'BDI' ? `\u2068${inner}\u2069` : inner;
}

/**
 * The characters that stand outside every embedding, override and isolate
 * (the explicit rules of the bidirectional algorithm, the controls left out):
 * the text whose order no value can change.
 */
function outsideEveryIsolate(text: string): string {
  const open: Array<'embedding' | 'isolate'> = [];
  let outside = '';
  for (const character of text) {
    if (/[\u202A\u202B\u202D\u202E]/.test(character)) open.push('embedding');
    else if (character === '\u202C') {
      if (open.at(-1) === 'embedding') open.pop();
    } else if (/[\u2066-\u2068]/.test(character)) open.push('isolate');
    else if (character === '\u2069') {
      const at = open.lastIndexOf('isolate');
      if (at >= 0) open.length = at;
    } else if (open.length === 0) outside += character;
  }
  return outside;
}

let fake: FakeBridge;
beforeEach(() => {
  fake = new FakeBridge().answer('discord_durum', false);
  installBridge(fake);
  giveWorkAreaSize();
  workArea.reset();
});
afterEach(() => installBridge(null));

const places: Array<[string, (value: string) => string, string]> = [
  [
    'my own member row, beside "(sen)"',
    (value) => {
      const { container } = render(<MemberList snapshot={memberSnapshot({ members: [{ id: 'me', username: value, isMe: true }] })} />);
      return laidOutText(container.querySelector('[data-uye="me"] .uye-adi')!);
    },
    ' (sen)',
  ],
  [
    'a role heading of the member list, beside its count',
    (value) => {
      const { container } = render(
        <MemberList
          snapshot={memberSnapshot({
            members: [{ id: 'u1', username: 'Ece', group: value }],
            roles: [{ id: 'r1', name: value, color: '' }],
          })}
        />,
      );
      return laidOutText(container.querySelector('.uye-grubu')!);
    },
    ' — 1',
  ],
  [
    'the title of a server on the rail, beside its channel count',
    (value) => {
      const { container } = renderWithSnapshot(<MainShell />, snapshot({ servers: [{ id: 's1', name: value, channelCount: 3 }] }));
      return container.querySelector('[data-sunucu="s1"]')!.getAttribute('title')!;
    },
    ' — 3 kanal',
  ],
];

describe('a value with direction controls beside the program\u2019s own words', () => {
  for (const [place, shown, programText] of places) {
    it.each(CONTROLS)(`${place}: %s`, (_, control) => {
      const value = `${control}Ece`;
      const text = shown(value);
      expect(text).toContain(value);
      expect(outsideEveryIsolate(text)).toBe(programText);
    });
  }
});
