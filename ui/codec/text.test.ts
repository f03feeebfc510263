import { describe, expect, it } from 'vitest';
import { readText } from './text';

const platform = new TextDecoder('utf-8');
const utf8 = (text: string) => new TextEncoder().encode(text);

/** readText over the whole array and over a range inside padding, both checked against the platform. */
function expectPlatformText(data: Uint8Array) {
  const expected = platform.decode(data);
  expect(readText(data, 0, data.length)).toBe(expected);
  const padded = new Uint8Array(data.length + 6).fill(0xe2);
  padded.set(data, 3);
  expect(readText(padded, 3, 3 + data.length)).toBe(expected);
}

describe('text of a byte range', () => {
  it.each([
    ['empty', ''],
    ['short ASCII', 'u42'],
    ['exactly eight ASCII bytes', 'kanal-12'],
    ['ASCII across several eight-byte runs', 'virazav://localhost/0123456789abcdef0123456789abcdef'],
    ['Turkish letters', 'Çağrı Şükrü Işıl ığüşöç'],
    ['three-byte characters', '€ — “tırnak” …'],
    ['four-byte characters', 'selam 🎉 👋🏽 𝄞'],
    ['mixed at run edges', 'abcdefgç12345678ş'],
    ['long ASCII', 'x'.repeat(300)],
    ['long Turkish', 'ğ'.repeat(200)],
  ])('reads %s exactly as the platform does', (_name, text) => {
    expectPlatformText(utf8(text));
    expect(readText(utf8(text), 0, utf8(text).length)).toBe(text);
  });

  it.each([
    ['a lone continuation byte', [0x61, 0x80, 0x62]],
    ['an invalid lead byte', [0x61, 0xff, 0x62]],
    ['an overlong two-byte form', [0xc0, 0x80]],
    ['an overlong three-byte form', [0xe0, 0x80, 0x80]],
    ['an encoded surrogate', [0xed, 0xa0, 0x80]],
    ['a code point above U+10FFFF', [0xf4, 0x90, 0x80, 0x80]],
    ['a lead byte F5', [0xf5, 0x80, 0x80, 0x80]],
    ['a sequence cut by the end of the range', [0x61, 0x62, 0xe2, 0x82]],
    ['a four-byte sequence cut short', [0xf0, 0x9f, 0x8e]],
    ['a two-byte lead followed by ASCII', [0xc4, 0x41, 0x42]],
    ['malformed bytes in a long text', [...new Array(300).fill(0x61), 0xc3]],
  ])('turns %s into replacement characters as the platform does', (_name, data) => {
    expectPlatformText(Uint8Array.from(data));
  });

  it('agrees with the platform on random bytes', () => {
    let seed = 12345;
    const next = () => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed >>> 16;
    };
    for (let round = 0; round < 3000; round++) {
      const data = new Uint8Array(next() % 24);
      // Mostly bytes that form or nearly form UTF-8 sequences.
      for (let i = 0; i < data.length; i++) {
        const pick = next() % 4;
        data[i] = pick === 0 ? next() % 128 : pick === 1 ? 0x80 + (next() % 64) : 0xc0 + (next() % 64);
      }
      expect(readText(data, 0, data.length)).toBe(platform.decode(data));
    }
  });
});
