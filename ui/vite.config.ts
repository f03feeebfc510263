import { defineConfig } from 'vite';

// The page runs in Qt 6.4 WebEngine, which is Chromium 102: every bundle is
// lowered to that target, and the development server listens on the port the
// desktop host's development build loads from.
export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic' },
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
    // The host serves each asset under its own path; keep the worklet and the
    // noise-suppression WebAssembly builds as separate files, never inlined.
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
