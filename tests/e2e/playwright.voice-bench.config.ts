// The voice benchmark: the voice suite's browser and namespace, its own files.
import { defineConfig } from '@playwright/test';
import voice from './playwright.voice.config';

export default defineConfig({
  ...voice,
  testMatch: '*.bench.ts',
  timeout: 3_600_000,
});
