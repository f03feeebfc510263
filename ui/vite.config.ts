import { defineConfig } from 'vite';

// The page runs in Qt 6.4 WebEngine, which is Chromium 102: every bundle is
// lowered to that target, and the development server listens on the port the
// desktop host's development build loads from.
export default defineConfig({
  base: './',
  esbuild: {
    jsx: 'automatic',
  },
  server: {
    host: '127.0.0.1',
    port: 1421,
    strictPort: true,
  },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The program embeds six files: index.html, the script bundle and the
    // stylesheet under /assets/ (built here), plus the audio-worklet processor
    // and the plain and SIMD noise-suppression WebAssembly builds, which the
    // voice engine will reference with `new URL('./file', import.meta.url)` so
    // they land under /assets/ too. Nothing is inlined: the content security
    // policy allows only 'self' scripts, and the host serves each file by path.
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
