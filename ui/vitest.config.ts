import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: {
    jsx: 'automatic',
  },
  // Golden envelopes from the core's encoder are read as data URLs.
  assetsInclude: ['**/*.bin'],
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**'],
    setupFiles: ['./test-setup.ts'],
    restoreMocks: true,
    testTimeout: 30000,
  },
});
