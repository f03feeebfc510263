// UTF-8 text of a byte range. A snapshot carries tens of thousands of short
// texts (ids, names, labels), and one platform decoder call per text costs more
// than building the string in script, so short well-formed texts are built
// here; long texts and anything malformed go to the platform decoder, which
// turns malformed sequences into U+FFFD.

const utf8 = new TextDecoder('utf-8');
const fromCodes = String.fromCharCode;

/** Above this many bytes one platform call is cheaper than building in script. */
const SCRIPT_LIMIT = 256;

function platformText(bytes: Uint8Array, start: number, stop: number): string {
  return utf8.decode(bytes.subarray(start, stop));
}

const isContinuation = (b: number) => (b & 0xc0) === 0x80;

/**
 * Short plain ASCII texts (most ids, names and labels) in one call, else null;
 * the bytes go in as arguments so no array is made per text.
 */
function shortAscii(b: Uint8Array, s: number, stop: number): string | null {
  let or = 0;
  for (let i = s; i < stop; i++) or |= b[i]!;
  if (or >= 0x80) return null;
  switch (stop - s) {
    case 0: return '';
    case 1: return fromCodes(b[s + 0]!);
    case 2: return fromCodes(b[s + 0]!, b[s + 1]!);
    case 3: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!);
    case 4: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!);
    case 5: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!);
    case 6: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!);
    case 7: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!);
    case 8: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!);
    case 9: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!);
    case 10: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!);
    case 11: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!);
    case 12: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!);
    case 13: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!, b[s + 12]!);
    case 14: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!, b[s + 12]!, b[s + 13]!);
    case 15: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!, b[s + 12]!, b[s + 13]!, b[s + 14]!);
    case 16: return fromCodes(b[s + 0]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!, b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!, b[s + 12]!, b[s + 13]!, b[s + 14]!, b[s + 15]!);
  }
  return null;
}

export function readText(bytes: Uint8Array, start: number, stop: number): string {
  const length = stop - start;
  if (length <= 16) {
    const ascii = shortAscii(bytes, start, stop);
    if (ascii !== null) return ascii;
  } else if (length > SCRIPT_LIMIT) {
    return platformText(bytes, start, stop);
  }
  let out = '';
  let i = start;
  while (i < stop) {
    // Runs of plain ASCII bytes, sixteen or eight at a time.
    if (i + 16 <= stop) {
      let or = 0;
      for (let k = i; k < i + 16; k++) or |= bytes[k]!;
      if (or < 0x80) {
        const b = bytes;
        const s = i;
        out += fromCodes(
          b[s]!, b[s + 1]!, b[s + 2]!, b[s + 3]!, b[s + 4]!, b[s + 5]!, b[s + 6]!, b[s + 7]!,
          b[s + 8]!, b[s + 9]!, b[s + 10]!, b[s + 11]!, b[s + 12]!, b[s + 13]!, b[s + 14]!, b[s + 15]!,
        );
        i += 16;
        continue;
      }
    }
    if (i + 8 <= stop) {
      const b0 = bytes[i]!, b1 = bytes[i + 1]!, b2 = bytes[i + 2]!, b3 = bytes[i + 3]!;
      const b4 = bytes[i + 4]!, b5 = bytes[i + 5]!, b6 = bytes[i + 6]!, b7 = bytes[i + 7]!;
      if (((b0 | b1 | b2 | b3 | b4 | b5 | b6 | b7) & 0x80) === 0) {
        out += fromCodes(b0, b1, b2, b3, b4, b5, b6, b7);
        i += 8;
        continue;
      }
    }
    const b = bytes[i]!;
    if (b < 0x80) {
      out += fromCodes(b);
      i += 1;
    } else if (b >= 0xc2 && b <= 0xdf) {
      const c1 = i + 1 < stop ? bytes[i + 1]! : 0;
      if (!isContinuation(c1)) return platformText(bytes, start, stop);
      out += fromCodes(((b & 0x1f) << 6) | (c1 & 0x3f));
      i += 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      const c1 = i + 1 < stop ? bytes[i + 1]! : 0;
      const c2 = i + 2 < stop ? bytes[i + 2]! : 0;
      // E0 needs A0..BF next (no overlong forms), ED needs 80..9F (no surrogates).
      const low = b === 0xe0 ? 0xa0 : 0x80;
      const high = b === 0xed ? 0x9f : 0xbf;
      if (c1 < low || c1 > high || !isContinuation(c2)) return platformText(bytes, start, stop);
      out += fromCodes(((b & 0x0f) << 12) | ((c1 & 0x3f) << 6) | (c2 & 0x3f));
      i += 3;
    } else if (b >= 0xf0 && b <= 0xf4) {
      const c1 = i + 1 < stop ? bytes[i + 1]! : 0;
      const c2 = i + 2 < stop ? bytes[i + 2]! : 0;
      const c3 = i + 3 < stop ? bytes[i + 3]! : 0;
      // F0 needs 90..BF next (no overlong forms), F4 needs 80..8F (at most U+10FFFF).
      const low = b === 0xf0 ? 0x90 : 0x80;
      const high = b === 0xf4 ? 0x8f : 0xbf;
      if (c1 < low || c1 > high || !isContinuation(c2) || !isContinuation(c3)) {
        return platformText(bytes, start, stop);
      }
      const point = ((b & 0x07) << 18) | ((c1 & 0x3f) << 12) | ((c2 & 0x3f) << 6) | (c3 & 0x3f);
      const above = point - 0x10000;
      out += fromCodes(0xd800 + (above >> 10), 0xdc00 + (above & 0x3ff));
      i += 4;
    } else {
      return platformText(bytes, start, stop);
    }
  }
  return out;
}
