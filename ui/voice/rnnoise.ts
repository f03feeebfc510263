// The RNNoise WebAssembly build, loaded once per page as bytes and handed to
// every worklet node: the SIMD build when the webview accepts a SIMD
// instruction, else the plain one. A failed load is forgotten so that the
// next voice session tries again.
import workletUrl from '@sapphi-red/web-noise-suppressor/rnnoiseWorklet.js?url';
import plainUrl from '@sapphi-red/web-noise-suppressor/rnnoise.wasm?url';
import simdUrl from '@sapphi-red/web-noise-suppressor/rnnoise_simd.wasm?url';

export { workletUrl as NOISE_WORKLET_URL };

/** The name the worklet module registers its processor under. */
export const NOISE_PROCESSOR = '@sapphi-red/web-noise-suppressor/rnnoise';

// A module with one function that uses v128 (i8x16.splat of i32.const 0).
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function simdSupported(wasm: Pick<typeof WebAssembly, 'validate'> = WebAssembly): boolean {
  try {
    return wasm.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

export function noiseBuildUrl(simd: boolean): string {
  return simd ? simdUrl : plainUrl;
}

export async function fetchNoiseBuild(fetcher: typeof fetch = fetch, simd = simdSupported()): Promise<ArrayBuffer> {
  const url = noiseBuildUrl(simd);
  const response = await fetcher(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

/** Keeps one successful load per page; a failure is not kept. */
export function onceLoader(load: () => Promise<ArrayBuffer>): () => Promise<ArrayBuffer> {
  let pending: Promise<ArrayBuffer> | null = null;
  return () => {
    if (!pending) {
      const attempt = load();
      pending = attempt;
      attempt.catch(() => {
        if (pending === attempt) pending = null;
      });
    }
    return pending;
  };
}
