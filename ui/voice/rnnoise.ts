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

/**
 * Reads a file of the page as bytes. XMLHttpRequest rather than fetch: the
 * desktop program serves the page from its own scheme, which the webview's
 * Fetch API does not accept, while XMLHttpRequest reads it.
 */
export function readBytes(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', url);
    request.responseType = 'arraybuffer';
    request.onload = () => {
      const body = request.response as ArrayBuffer | null;
      if (request.status === 200 && body && body.byteLength > 0) resolve(body);
      else reject(new Error(`${url}: HTTP ${request.status}`));
    };
    request.onerror = () => reject(new Error(`${url}: okunamadi`));
    request.send();
  });
}

export function fetchNoiseBuild(read: (url: string) => Promise<ArrayBuffer> = readBytes, simd = simdSupported()): Promise<ArrayBuffer> {
  return read(noiseBuildUrl(simd));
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
