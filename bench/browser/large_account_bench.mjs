#!/usr/bin/env node
// The large account in a real browser: pelmaris-bench-server (the test chat server seeded with
// 100 servers; the viewed one with 300 channels in 20 categories, 5,000 members, half with an
// avatar, in up to three of 30 roles each, and 200 messages; 1,000 friends, half with an avatar),
// pelmaris-webhost, and Debian's Chromium headless.
//
//   node bench/browser/large_account_bench.mjs [--build DIR] [--assets DIR] [--webhost PATH]
//        [--bench-server PATH] [--chromium PATH] [--events N] [--burst N] [--idle-seconds S]
//        [--idle-settle-seconds S]
//        [--show-limit-seconds S] [--codec PATH/index.ts[,PATH/index.ts]] [--profile FILE.cpuprofile]
//        [--frame-events N] [--trace FILE.json] [--screenshot FILE.png] [--community large|small]
// (--community small seeds the same account as a small community: one server of ten channels,
// twenty members, no friends; the one-at-a-time and traced events then give the floor of what
// an event costs the large account's page, which should not grow with what it leaves alone.
// --burst 0 leaves out the burst and the steady stream, --idle-seconds 0 the idle figures.)
// (--trace also writes FILE.json.events.json: the probe's times for the traced events)
//
// Prints every figure with the machine's load (/proc/loadavg) at the moment it was taken:
// - per event (one message_create at a time in the viewed channel): from the arrival of the first
//   snapshot holding the message (before the page's handler runs) to the end of the frame that
//   shows it, and from the server's event to that frame; median and p95; from the arrival to the
//   start of the animation frame that renders it, beside the same for a one-node change (the
//   page's own work before it can start the frame);
// - per event again, traced (--frame-events more of them): how many vsync ticks passed after the
//   first one that could have shown the event until the frame presented with it (0: the first
//   frame), the page's own work for it (the main thread's tasks from the arrival to the commit of
//   that frame, wall and CPU time) split into script, style, layout, pre-paint, paint, layerize and
//   commit, and raster time until the presentation; the arrival-to-painted figure above includes the
//   wait for the next vsync (8 ms on average at 60 Hz), these tell the page's own part;
//   the browser is driven over the DevTools protocol without its Network domain (cdp_browser.mjs),
//   so no DevTools copy of each WebSocket message weighs on these figures, as in a user's browser;
// - decode of the newest state, whole, by the interface's codec beside JSON.parse of the same
//   data as JSON, in the same page; the DOM's element count;
// - idle: the CPU of the renderer and the web host, and the PSS of both;
// - a burst of messages at once: time from the last event to the frame showing it, packets that
//   reached the page, peak PSS of the web host and the renderer, the web host's PSS afterwards;
// - a steady 50 messages per second: how far the page is behind at the last one.
// A benchmark, not a test: it fails only when something never shows.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch } from './cdp_browser.mjs';
import { analyseFrames, PHASE_NAMES, TRACE_CATEGORIES } from './frame_trace.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

const options = {
  build: join(root, 'build'),
  assets: join(root, 'ui', 'dist'),
  // The codec whose decode is timed beside JSON.parse (its index.ts); more than one, separated
  // by commas, are timed in turn on the same page.
  codec: join(root, 'ui', 'codec', 'index.ts'),
  chromium: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium',
  events: 40,
  burst: 500,
  'idle-seconds': 15,
  // An extra wait before the idle CPU is read: the renderer's garbage collector keeps cleaning up
  // after the login for about half a minute, so a steady idle figure needs 30-60 s here.
  'idle-settle-seconds': 0,
  // How long the burst and the steady stream may take to show their last message.
  'show-limit-seconds': 300,
  // A file to write the page's CPU profile of the one-at-a-time events to (Chrome's .cpuprofile).
  profile: '',
  // Events traced one at a time for the frame figures.
  'frame-events': 40,
  // A file to keep the Chrome trace of those events in (style, layout, paint beside the script).
  trace: '',
  // A file to keep a picture of the page in, taken once the viewed channel is shown and idle.
  screenshot: '',
  // Which seeding of the account: the large one, or its small community.
  community: 'large',
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const name = argv[i]?.replace(/^--/, '');
  if (!(name in options) && name !== 'webhost' && name !== 'bench-server') fail(`unknown option ${argv[i]}`);
  if (argv[i + 1] === undefined) fail(`${argv[i]} needs a value`);
  if (name === 'community') options[name] = argv[i + 1];
  else options[name] = typeof options[name] === 'number' ? Number(argv[i + 1]) : resolve(argv[i + 1]);
}
if (!['large', 'small'].includes(options.community)) fail(`--community takes large or small, not ${options.community}`);
options.webhost ??= join(options.build, 'bin', 'pelmaris-webhost');
options['bench-server'] ??= join(options.build, 'bin', 'pelmaris-bench-server');

function fail(message) {
  console.error(`large_account_bench: ${message}`);
  process.exit(2);
}

for (const path of [options.webhost, options['bench-server'], options.chromium, join(options.assets, 'index.html')]) {
  if (!existsSync(path)) fail(`missing ${path} (build first: cmake --build build)`);
}

const requireUi = createRequire(join(root, 'ui', 'package.json'));
const esbuild = requireUi('esbuild');

// ---- figures

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
function report(name, value, unit) {
  const shown = typeof value === 'number' ? (Number.isInteger(value) ? String(value) : value.toFixed(2)) : value;
  console.log(`${name.padEnd(44)} ${String(shown).padStart(10)} ${unit.padEnd(8)} load ${load()}`);
}
function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}
const median = (values) => quantile(values, 0.5);

// The traced events' figures: frames after the first that could show each event, and its cost.
function reportFrames(perEvent, interval, count) {
  const found = perEvent.filter((e) => e.missing === undefined);
  report('frames: vsync interval', interval, 'ms');
  report('frames: traced events matched', `${found.length}/${count}`, '');
  for (const e of perEvent) if (e.missing) console.log(`  unmatched event: ${e.missing}`);
  const extra = found.map((e) => e.extraFrames);
  const histogram = new Map();
  for (const n of extra) histogram.set(Math.min(n, 3), (histogram.get(Math.min(n, 3)) ?? 0) + 1);
  for (const n of [0, 1, 2, 3]) {
    const label = n === 0 ? 'first frame (0 extra)' : n === 3 ? '3 or more extra frames' : `${n} extra frame${n > 1 ? 's' : ''}`;
    report(`frames: shown by the ${label}`, `${histogram.get(n) ?? 0}/${found.length}`, '');
  }
  report('frames: extra frames, median / p95', `${median(extra)} / ${quantile(extra, 0.95)}`, '');
  const figure = (name, values) => {
    report(`${name}, median`, median(values), 'ms');
    report(`${name}, p95`, quantile(values, 0.95), 'ms');
  };
  figure('frames: arrival to presented', found.map((e) => e.presentedAfter));
  figure('page work per event, CPU', found.map((e) => e.workCpu));
  figure('page work per event, wall (busy)', found.map((e) => e.workWall));
  for (const phase of PHASE_NAMES) report(`  ${phase}, CPU median`, median(found.map((e) => e.phases[phase].cpu)), 'ms');
  report('  raster until presented, wall median', median(found.map((e) => e.raster)), 'ms');
}

function pssKb(pid) {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return match ? Number(match[1]) : NaN;
  } catch {
    return NaN;
  }
}
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in clock ticks
}
const mb = (kb) => kb / 1024;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---- programs

const children = new Set();
process.on('exit', () => children.forEach((child) => child.kill('SIGKILL')));
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

function start(program, args, announce) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  children.add(child);
  const lines = []; // announced lines nobody took yet
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const waiter = waiters.find((candidate) => line.startsWith(candidate.prefix));
    if (!waiter) return lines.push(line);
    waiters.splice(waiters.indexOf(waiter), 1);
    waiter.resolve(line.slice(waiter.prefix.length).trim());
  });
  createInterface({ input: child.stderr }).on('line', (line) => {
    if (process.env.PELMARIS_BENCH_VERBOSE) process.stderr.write(`[${program.split('/').pop()}] ${line}\n`);
  });
  child.on('exit', (code, signal) => {
    children.delete(child);
    for (const waiter of waiters) waiter.reject(new Error(`${program} ended (${code ?? signal})`));
  });
  // The rest of the next line that starts with the prefix.
  const next = (prefix, timeoutMs = 300_000) => {
    const seen = lines.findIndex((line) => line.startsWith(prefix));
    if (seen >= 0) return Promise.resolve(lines.splice(seen, 1)[0].slice(prefix.length).trim());
    return new Promise((resolvePromise, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${prefix}" from ${program}`)), timeoutMs);
      waiters.push({
        prefix,
        resolve: (value) => {
          clearTimeout(timer);
          resolvePromise(value);
        },
        reject,
      });
    });
  };
  return { child, next, ready: next(announce) };
}

async function stop(started) {
  if (started.child.exitCode !== null || started.child.signalCode !== null) return;
  const ended = new Promise((done) => started.child.once('exit', done));
  started.child.stdin.end();
  started.child.kill('SIGTERM');
  await Promise.race([ended, sleep(10_000)]);
  started.child.kill('SIGKILL');
}

// ---- the run

const dataDir = mkdtempSync(join(tmpdir(), 'pelmaris-bench-data-'));
let browser;
let server;
let host;
try {
  console.log(`${options.community === 'small' ? 'the small community of the large account' : 'large account'} in the browser (${new Date().toISOString()}, ${options.assets})`);
  const seedStart = Date.now();
  server = start(options['bench-server'], options.community === 'small' ? ['--small'] : [], 'PELMARIS_TESTSERVER_URL');
  const serverUrl = await server.ready;
  const [email, password] = (await server.next('PELMARIS_BENCH_LOGIN')).split(' ');
  const [serverId, channelId] = (await server.next('PELMARIS_BENCH_VIEW')).split(' ');
  report('seeding the chat server', (Date.now() - seedStart) / 1000, 's');

  host = start(options.webhost, ['--data-dir', dataDir, '--port', '0', '--server-url', serverUrl, '--assets', options.assets], 'PELMARIS_WEBHOST_URL');
  const hostUrl = await host.ready;

  browser = await launch(options.chromium, ['--no-sandbox', '--disable-gpu', '--disable-quic'], { width: 1280, height: 800 });
  children.add(browser.child);
  browser.child.once('exit', () => children.delete(browser.child));
  console.log('the page runs without DevTools network recording (its DevTools session never enables Network)');
  const { page } = browser;
  await page.addInitScript(join(here, 'page_probe.js'));
  await page.goto(hostUrl);

  const ipc = (command, args) =>
    page.evaluate(
      async ([name, body]) => {
        const response = await fetch(`ipc/${name}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
        if (response.status !== 200) throw new Error(`${name}: ${response.status} ${await response.text()}`);
      },
      [command, args],
    );
  // The page subscribes by itself; log in and open the viewed channel as the user would.
  await page.waitForFunction(() => window.__benchProbe.arrivalCount > 0, null, { timeout: 120_000 });
  const loginStart = Date.now();
  await ipc('gateway_connect', { baseUrl: serverUrl, mode: 'login', email, password });
  await ipc('select_server', { serverId });
  await ipc('select_channel', { channelId });
  await page.waitForFunction((text) => document.body?.innerText.includes(text), 'Gecmis Mesaj metni numara 999', { timeout: 300_000 });
  report('login to the viewed channel shown', (Date.now() - loginStart) / 1000, 's');

  // The page's renderer is the largest one (a spare renderer may be waiting beside it).
  let renderer = 0;
  for (const pid of await browser.renderers()) if (!renderer || pssKb(pid) > pssKb(renderer)) renderer = pid;
  const webhost = host.child.pid;

  await sleep(3000);
  if (options.screenshot) await page.screenshot(options.screenshot);
  report('DOM elements', await page.evaluate(() => document.getElementsByTagName('*').length), '');
  report('idle PSS web host', mb(pssKb(webhost)), 'MB');
  report('idle PSS renderer', mb(pssKb(renderer)), 'MB');
  if (options['idle-seconds'] > 0) {
    await sleep(options['idle-settle-seconds'] * 1000);
    const cpu0 = [cpuSeconds(renderer), cpuSeconds(webhost)];
    const t0 = Date.now();
    await sleep(options['idle-seconds'] * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const share = (pid, before) => (100 * (cpuSeconds(pid) - before)) / seconds;
    report(`idle renderer CPU (${options['idle-seconds']} s)`, share(renderer, cpu0[0]), '% core');
    report(`idle web host CPU (${options['idle-seconds']} s)`, share(webhost, cpu0[1]), '% core');
  }

  // One event at a time.
  const post = async (count, gapUs, tag) => {
    server.child.stdin.write(`post ${count} ${gapUs} ${tag}\n`);
    const [first, last] = (await server.next(`posted ${tag} `, 120_000)).split(' ');
    return { first: Number(first), last: Number(last) };
  };
  const shown = (text, timeoutMs = 300_000) =>
    page.waitForFunction((watched) => window.__benchProbe.watches.get(watched)?.painted, text, { timeout: timeoutMs, polling: 50 });
  // The same, or undefined when the text is not shown within the limit.
  const limit = options['show-limit-seconds'];
  const shownWithinLimit = (text) => shown(text, limit * 1000).catch(() => undefined);
  const lag = (painted, origin, last) => (painted === undefined ? `>${limit * 1000}` : origin + painted - last);

  const arrivalToPaint = [];
  const eventToPaint = [];
  const profiler = options.profile ? page : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
  }
  // One message in the viewed channel, waited for until painted: the probe's times for it.
  const oneEvent = async (tag) => {
    const text = `bench ${tag} 0`;
    const since = await page.evaluate((watched) => {
      window.__benchProbe.watch(watched);
      return performance.now();
    }, text);
    const { last } = await post(1, 0, tag);
    await shown(text);
    const seen = await page.evaluate(([watched, from]) => {
      const probe = window.__benchProbe;
      const { painted, frameTime, rafAt } = probe.watches.get(watched);
      probe.unwatch(watched);
      return { arrived: probe.arrivalHolding(watched, from), painted, frameTime, rafAt, origin: performance.timeOrigin };
    }, [text, since]);
    await sleep(250);
    // Everything the event brought to the page, the late ones too.
    const packets = await page.evaluate((from) => window.__benchProbe.arrivalsSince(from), since);
    return { ...seen, last, packets };
  };
  const packetsPerEvent = [];
  const snapshotsPerEvent = [];
  const bytesPerEvent = [];
  const arrivalToFrameStart = [];
  for (let i = 0; i < options.events; i += 1) {
    const { arrived, painted, rafAt, origin, last, packets } = await oneEvent(`e${i}`);
    if (arrived !== undefined) arrivalToPaint.push(painted - arrived);
    if (arrived !== undefined) arrivalToFrameStart.push(rafAt - arrived);
    eventToPaint.push(origin + painted - last);
    packetsPerEvent.push(packets.all);
    snapshotsPerEvent.push(packets.snapshots);
    bytesPerEvent.push(packets.bytes);
  }
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(options.profile, JSON.stringify(profile));
  }
  report('event: arrival to painted, median', median(arrivalToPaint), 'ms');
  report('event: arrival to painted, p95', quantile(arrivalToPaint, 0.95), 'ms');
  const floors = await page.evaluate(() => window.__benchProbe.frameFloors(100));
  const floor = floors.painted;
  report('floor: one-node change to painted, median', median(floor), 'ms');
  report('floor: one-node change to painted, p95', quantile(floor, 0.95), 'ms');
  // The start of the frame that renders the change: what the page did before it could begin.
  report('event: arrival to frame start, median', median(arrivalToFrameStart), 'ms');
  report('event: arrival to frame start, p95', quantile(arrivalToFrameStart, 0.95), 'ms');
  report('floor: one-node change to frame start, median', median(floors.started), 'ms');
  report('floor: one-node change to frame start, p95', quantile(floors.started, 0.95), 'ms');
  report('event: frame start p95 over the floor p95', quantile(arrivalToFrameStart, 0.95) - quantile(floors.started, 0.95), 'ms');
  report('event: server event to painted, median', median(eventToPaint), 'ms');
  report('event: server event to painted, p95', quantile(eventToPaint, 0.95), 'ms');
  report('event: packets reaching the page, median / max', `${median(packetsPerEvent)} / ${Math.max(...packetsPerEvent)}`, '');
  report('event: snapshots reaching the page, median / max', `${median(snapshotsPerEvent)} / ${Math.max(...snapshotsPerEvent)}`, '');
  report('event: bytes reaching the page, median', median(bytesPerEvent) / 1024, 'KB');

  // The same events under a trace: frames and the page's own work per event.
  if (options['frame-events'] > 0) {
    const tracePath = options.trace || join(dataDir, 'frames.trace.json');
    const interval = await page.evaluate(() => window.__benchProbe.frameInterval(30));
    await page.startTracing(TRACE_CATEGORIES);
    const clock = { name: 'large-account-bench-clock' };
    clock.pageTime = await page.evaluate((name) => performance.mark(name).startTime, clock.name);
    const watched = [];
    for (let i = 0; i < options['frame-events']; i += 1) {
      const seen = await oneEvent(`f${i}`);
      if (seen.arrived !== undefined) watched.push(seen);
    }
    await page.stopTracing(tracePath);
    // Beside a kept trace, what the probe saw, so the trace can be read again.
    if (options.trace) writeFileSync(`${options.trace}.events.json`, JSON.stringify({ clock, interval, watched }));
    const perEvent = analyseFrames(JSON.parse(readFileSync(tracePath, 'utf8')), clock, interval, watched);
    reportFrames(perEvent, interval, watched.length);
  }

  // Decoding the newest state, whole, with the interface's own codec (and any other given), beside
  // JSON.parse of the same; rounds alternate between them, so a busy machine weighs on all alike.
  {
    const codecs = options.codec.split(',');
    const sources = [];
    for (const entry of codecs) {
      const built = await esbuild.build({ entryPoints: [entry], bundle: true, write: false, format: 'iife', globalName: '__benchCodec', target: 'es2020' });
      sources.push(`(() => { ${built.outputFiles[0].text}\nreturn __benchCodec; })()`);
    }
    await page.evaluate(`window.__benchCodecs = [${sources.join(',')}];\n0`);
    const timing = await page.evaluate(() => {
      const codecs = window.__benchCodecs;
      const { decode, decodeStateMirror, encode, indexState, applyStateChanges } = codecs[0];
      // The newest state, whole: the page gets snapshots after the first as their changes, which
      // are put together with the whole one before them as the page does.
      const probe = window.__benchProbe;
      let snapshot = probe.lastWhole;
      if (probe.changesSinceWhole.length > 0) {
        let held = indexState(decode(new Uint8Array(snapshot)).payload);
        for (const changes of probe.changesSinceWhole) held = applyStateChanges(held, decode(new Uint8Array(changes)).payload);
        snapshot = encode({ type: 8, payload: held.bytes }).buffer;
      }
      const json = JSON.stringify(decodeStateMirror(decode(new Uint8Array(snapshot)).payload));
      const rounds = 30;
      const decodeMs = codecs.map(() => []);
      const parseMs = [];
      for (let i = 0; i < rounds; i += 1) {
        codecs.forEach((codec, k) => {
          const t0 = performance.now();
          codec.decodeStateMirror(codec.decode(new Uint8Array(snapshot)).payload);
          decodeMs[k].push(performance.now() - t0);
        });
        const t0 = performance.now();
        JSON.parse(json);
        parseMs.push(performance.now() - t0);
      }
      const mid = (values) => values.sort((a, b) => a - b)[values.length >> 1];
      return { bytes: snapshot.byteLength, decode: decodeMs.map(mid), parse: mid(parseMs) };
    });
    report('snapshot size', timing.bytes / 1024, 'KB');
    report('JSON.parse of the same as JSON, median', timing.parse, 'ms');
    codecs.forEach((entry, k) => {
      const name = entry.split('/').slice(-2, -1)[0];
      report(`decode (${name}), median`, timing.decode[k], 'ms');
      report(`decode (${name}) / JSON.parse`, timing.decode[k] / timing.parse, 'x');
    });
  }

  // A burst: every message at once.
  if (options.burst > 0) {
    const text = `bench b ${options.burst - 1}`;
    const before = await page.evaluate((watched) => {
      window.__benchProbe.watch(watched);
      return window.__benchProbe.arrivalCount;
    }, text);
    let peakHost = pssKb(webhost);
    let peakRenderer = pssKb(renderer);
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peakHost = Math.max(peakHost, pssKb(webhost) || 0);
        peakRenderer = Math.max(peakRenderer, pssKb(renderer) || 0);
        await sleep(100);
      }
    })();
    const { first, last } = await post(options.burst, 0, 'b');
    const painted = await shownWithinLimit(text);
    sampling = false;
    await sampler;
    const [origin, arrivals] = await page.evaluate(() => [performance.timeOrigin, window.__benchProbe.arrivalCount]);
    report(`burst of ${options.burst}: events emitted within`, last - first, 'ms');
    report(`burst of ${options.burst}: last event to painted`, lag(painted, origin, last), 'ms');
    report(`burst of ${options.burst}: packets that reached the page`, arrivals - before, '');
    report(`burst of ${options.burst}: peak PSS web host`, mb(peakHost), 'MB');
    report(`burst of ${options.burst}: peak PSS renderer`, mb(peakRenderer), 'MB');
    await sleep(3000);
    report(`burst of ${options.burst}: PSS web host 3 s after`, mb(pssKb(webhost)), 'MB');
  }

  // A steady stream of 50 messages a second for 5 seconds.
  if (options.burst > 0) {
    const text = 'bench s 249';
    await page.evaluate((watched) => window.__benchProbe.watch(watched), text);
    const { last } = await post(250, 20_000, 's');
    const painted = await shownWithinLimit(text);
    const origin = await page.evaluate(() => performance.timeOrigin);
    report('steady 50/s for 5 s: last event to painted', lag(painted, origin, last), 'ms');
  }
} finally {
  await browser?.close().catch(() => {});
  if (host) await stop(host);
  if (server) await stop(server);
  rmSync(dataDir, { recursive: true, force: true });
}
