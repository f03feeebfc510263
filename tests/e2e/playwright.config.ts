// Browser tests of the interface: Debian's Chromium, headless, driving the
// page that the loopback web host serves. Started by run-browser-tests.mjs,
// which passes the programs' paths in the environment.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: './browser',
  outputDir: process.env.PELMARIS_E2E_OUTPUT ?? join(tmpdir(), 'pelmaris-e2e-results'),
  // One worker: every test starts its own web host. CTest runs this suite on its own, but a
  // two-core machine can still be slow to start Chromium and the programs, so the limits
  // below are generous: they only catch a page that never gets there.
  workers: 1,
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  timeout: 300_000,
  expect: { timeout: 60_000 },
  reporter: [['list']],
  use: {
    headless: true,
    launchOptions: {
      executablePath: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium',
      // Loopback only: no host name resolves, so the browser cannot reach out on its own.
      args: ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
    },
    actionTimeout: 60_000,
    navigationTimeout: 60_000,
    trace: 'off',
    screenshot: 'only-on-failure',
  },
});
