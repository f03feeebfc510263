import { describe, expect, it, vi } from 'vitest';
import { fetchNoiseBuild, noiseBuildUrl, onceLoader, readBytes, simdSupported } from './rnnoise';

describe('RNNoise build', () => {
  it('keeps one successful load for the page', async () => {
    const load = vi.fn(async () => new ArrayBuffer(8));
    const get = onceLoader(load);
    const first = await get();
    expect(await get()).toBe(first);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('forgets a failed load so that the next session tries again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('404')).mockResolvedValueOnce(new ArrayBuffer(8));
    const get = onceLoader(load);
    await expect(get()).rejects.toThrow('404');
    await expect(get()).resolves.toBeInstanceOf(ArrayBuffer);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it.each([
    [true, /rnnoise_simd.*\.wasm/],
    [false, /rnnoise(-[^/]*)?\.wasm/],
  ])('simd %s loads the matching build', async (simd, pattern) => {
    const read = vi.fn(async (_url: string) => new ArrayBuffer(4));
    expect((await fetchNoiseBuild(read, simd)).byteLength).toBe(4);
    expect(read.mock.calls[0]?.[0]).toMatch(pattern);
    expect(noiseBuildUrl(simd)).toMatch(pattern);
    expect(noiseBuildUrl(!simd)).not.toMatch(pattern);
  });

  describe('reading the bytes', () => {
    class FakeRequest {
      static next: { status: number; response: ArrayBuffer | null; error?: boolean };
      status = 0;
      response: ArrayBuffer | null = null;
      responseType = '';
      url = '';
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      open(_method: string, url: string) {
        this.url = url;
      }
      send() {
        const { status, response, error } = FakeRequest.next;
        if (error) return this.onerror?.();
        this.status = status;
        this.response = response;
        this.onload?.();
      }
    }
    it.each([
      ['an answered file', { status: 200, response: new ArrayBuffer(3) }, null],
      ['a missing file', { status: 404, response: new ArrayBuffer(0) }, 'HTTP 404'],
      ['an empty answer', { status: 200, response: new ArrayBuffer(0) }, 'HTTP 200'],
      ['a failed request', { status: 0, response: null, error: true }, 'okunamadi'],
    ])('%s', async (_name, next, error) => {
      vi.stubGlobal('XMLHttpRequest', FakeRequest);
      FakeRequest.next = next;
      try {
        const result = readBytes('/assets/rnnoise.wasm');
        if (error) await expect(result).rejects.toThrow(error);
        else expect((await result).byteLength).toBe(3);
      } finally {
        vi.unstubAllGlobals();
      }
    });
  });

  it('the SIMD probe follows what the webview validates', () => {
    expect(simdSupported({ validate: () => true })).toBe(true);
    expect(simdSupported({ validate: () => false })).toBe(false);
    expect(simdSupported({ validate: () => { throw new Error('no'); } })).toBe(false);
  });
});
