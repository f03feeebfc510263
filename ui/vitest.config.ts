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
    // Limits that only catch a hang: a machine busy with other builds and tests runs these
    // many times slower than a quiet one, and no test here measures time.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
