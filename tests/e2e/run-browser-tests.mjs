#!/usr/bin/env node
// Runs the browser tests (Playwright, Debian's Chromium) against the programs
// named on the command line:
//
//   node run-browser-tests.mjs --webhost PATH --testserver PATH
//                              [--assets DIR] [--chromium PATH] [--output DIR]
//                              [--suite browser|voice|voice-bench] [--only FILE-PATTERN] [--grep TITLE-PATTERN]
//
// --assets is the built interface the web host serves (default: ui/dist).
// --only runs the suite's files whose name matches the pattern (Playwright's file filter),
// --grep its tests whose title matches.
// --suite voice runs the real WebRTC suite and voice-bench its benchmark:
// both run inside a network namespace of their own with only loopback up
// (`unshare -n`, which needs root), so that the pages' peer connections find
// nothing but 127.0.0.1. Where it cannot be made, the run fails and says why.
// The tests start the test chat server and web hosts themselves; Playwright
// runs in a process group of its own, and whatever is left in that group when
// it ends (or when this runner is told to stop) is killed, so no server
// outlives the run.
import { spawn, spawnSync } from 'node:child_process';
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

const configs = {
  browser: 'playwright.config.ts',
  voice: 'playwright.voice.config.ts',
  'voice-bench': 'playwright.voice-bench.config.ts',
};
const options = { chromium: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium', suite: 'browser' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const name = argv[i]?.replace(/^--/, '');
  if (!['webhost', 'testserver', 'assets', 'chromium', 'output', 'suite', 'only', 'grep'].includes(name) || argv[i + 1] === undefined) {
    fail(`unknown or incomplete option ${argv[i]}`);
  }
  options[name] = ['suite', 'only', 'grep'].includes(name) ? argv[i + 1] : resolve(argv[i + 1]);
}
if (!options.webhost || !options.testserver) fail('--webhost and --testserver are required');
if (!(options.suite in configs)) fail(`unknown suite ${options.suite}; one of ${Object.keys(configs).join(', ')}`);

const NAMESPACE_MARK = 'PELMARIS_E2E_NETNS';

/** The network interfaces of this process's namespace, with whether each is up (sysfs would show the host's). */
function interfaces() {
  const listed = spawnSync('ip', ['-j', 'link', 'show'], { encoding: 'utf8' });
  if (listed.error || listed.status !== 0) fail(`ip link show failed: ${listed.error?.message ?? listed.stderr.trim()}`);
  return JSON.parse(listed.stdout).map((link) => ({ name: link.ifname, up: (link.flags ?? []).includes('UP') }));
}

// The voice suites run again inside a fresh network namespace with only loopback up.
if (options.suite !== 'browser' && process.env[NAMESPACE_MARK] !== '1') {
  const why = 'the voice suites need a network namespace with only loopback (unshare -n as root, util-linux and iproute2)';
  const probe = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    const reason = probe.error?.message ?? (probe.stderr.trim() || `exit code ${probe.status}`);
    fail(`${why}; it cannot be made here: ${reason}`);
  }
  const inner = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, [NAMESPACE_MARK]: '1' },
  });
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => inner.kill(signal));
  inner.on('error', (error) => fail(`could not start unshare: ${error.message}`));
  inner.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
} else {
  run();
}

/** Runs Playwright on the chosen suite's configuration (inside the namespace for the voice suites). */
function run() {
  if (options.suite !== 'browser') {
    const seen = interfaces();
    if (seen.length !== 1 || seen[0].name !== 'lo' || !seen[0].up) {
      fail(`expected only loopback, up, inside the namespace; found ${JSON.stringify(seen)}`);
    }
  }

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
  const filter = [...(options.only ? [options.only] : []), ...(options.grep ? ['--grep', options.grep] : [])];
  const child = spawn(process.execPath, [cli, 'test', '--config', join(here, configs[options.suite]), ...filter], {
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
}
