#!/usr/bin/env node
// Runs the browser tests (Playwright, Debian's Chromium) against the programs
// named on the command line:
//
//   node run-browser-tests.mjs --webhost PATH --testserver PATH
//                              [--assets DIR] [--chromium PATH] [--output DIR]
//
// --assets is the built interface the web host serves (default: ui/dist).
// The tests start the test chat server and web hosts themselves; Playwright
// runs in a process group of its own, and whatever is left in that group when
// it ends (or when this runner is told to stop) is killed, so no server
// outlives the run.
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

function fail(message) {
  console.error(`run-browser-tests: ${message}`);
  process.exit(2);
}

const options = { chromium: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const name = argv[i]?.replace(/^--/, '');
  if (!['webhost', 'testserver', 'assets', 'chromium', 'output'].includes(name) || argv[i + 1] === undefined) {
    fail(`unknown or incomplete option ${argv[i]}`);
  }
  options[name] = resolve(argv[i + 1]);
}
if (!options.webhost || !options.testserver) fail('--webhost and --testserver are required');

function requireExecutable(path, what) {
  try {
    accessSync(path, constants.X_OK);
  } catch {
    fail(`${what} not found or not executable: ${path}`);
  }
}
requireExecutable(options.webhost, 'pelmaris-webhost');
requireExecutable(options.testserver, 'pelmaris-testserver');
requireExecutable(options.chromium, 'Chromium');
const cli = join(here, 'node_modules', '@playwright', 'test', 'cli.js');
if (!existsSync(cli)) fail(`Playwright is not installed in ${here}; run scripts/install-deps.sh`);
const assets = options.assets ?? join(root, 'ui', 'dist');
if (!existsSync(join(assets, 'index.html'))) {
  fail(`${assets}/index.html is missing; build the interface (npm run build in ui/, or the CMake build)`);
}

const output = options.output ?? mkdtempSync(join(tmpdir(), 'pelmaris-e2e-results-'));
const child = spawn(process.execPath, [cli, 'test', '--config', join(here, 'playwright.config.ts')], {
  cwd: here,
  stdio: 'inherit',
  detached: true,
  env: {
    ...process.env,
    PELMARIS_WEBHOST: options.webhost,
    PELMARIS_TESTSERVER: options.testserver,
    PELMARIS_CHROMIUM: options.chromium,
    PELMARIS_UI_ASSETS: assets,
    PELMARIS_E2E_OUTPUT: output,
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1',
  },
});

function killGroup() {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // The group is already empty.
  }
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    killGroup();
    process.exit(1);
  });
}

child.on('error', (error) => fail(`could not start Playwright: ${error.message}`));
child.on('exit', (code, signal) => {
  killGroup();
  if (code !== 0) console.error(`run-browser-tests: failed (code ${code}, signal ${signal}); results in ${output}`);
  process.exit(code ?? 1);
});
