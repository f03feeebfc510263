// The real WebRTC suite: several users' pages in one headless Chromium with
// fake microphone and camera, inside the network namespace that
// run-browser-tests.mjs makes (only loopback up). The cases share their users
// and run in order in one worker.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from '@playwright/test';

/** Chromium's switches for real media between pages on loopback. */
const voiceBrowserArgs = [
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection',
  // As in the desktop program: remote voices and a reloaded page's audio start without a click.
  '--autoplay-policy=no-user-gesture-required',
];

export default defineConfig({
  testDir: './voice',
  testMatch: '*.spec.ts',
  outputDir: process.env.PELMARIS_E2E_OUTPUT ?? join(tmpdir(), 'pelmaris-e2e-voice-results'),
  workers: 1,
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  // Generous: a loaded two-core machine runs three or four users' Chromium renderers, their cores and the server.
  timeout: 600_000,
  expect: { timeout: 90_000 },
  reporter: [['list']],
  use: {
    headless: true,
    launchOptions: {
      executablePath: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium',
      args: voiceBrowserArgs,
    },
    actionTimeout: 90_000,
    navigationTimeout: 90_000,
    trace: 'off',
    screenshot: 'only-on-failure',
  },
});
