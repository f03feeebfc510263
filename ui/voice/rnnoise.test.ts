import { describe, expect, it, vi } from 'vitest';
import { fetchNoiseBuild, noiseBuildUrl, onceLoader, simdSupported } from './rnnoise';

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
    [false, /rnnoise\.wasm|rnnoise-[^/]*\.wasm/],
  ])('simd %s loads the matching build', async (simd, pattern) => {
    const fetcher = vi.fn(async () => new Response(new Uint8Array([0, 97, 115, 109]))) as unknown as typeof fetch;
    const bytes = await fetchNoiseBuild(fetcher, simd);
    expect(bytes.byteLength).toBe(4);
    expect(vi.mocked(fetcher).mock.calls[0]?.[0]).toMatch(pattern);
    expect(noiseBuildUrl(simd)).toMatch(pattern);
  });

  it('an HTTP failure is an error, not bytes', async () => {
    const fetcher = (async () => new Response('', { status: 404 })) as unknown as typeof fetch;
    await expect(fetchNoiseBuild(fetcher, false)).rejects.toThrow('HTTP 404');
  });

  it('the SIMD probe follows what the webview validates', () => {
    expect(simdSupported({ validate: () => true })).toBe(true);
    expect(simdSupported({ validate: () => false })).toBe(false);
    expect(simdSupported({ validate: () => { throw new Error('no'); } })).toBe(false);
  });
});
