#!/usr/bin/env node
// Everyday interactions in a real browser, with real input: the time from pressing Enter in the
// composer to my own message painted, and from a click on a channel or a server to that channel
// shown (selected in the list, its messages painted; for a server also its member list).
// pelmaris-testserver --demo, pelmaris-webhost and Debian's Chromium headless, driven over the
// DevTools protocol (cdp_browser.mjs). Needs node's WebSocket (--experimental-websocket on
// node 20).
//
//   node --experimental-websocket bench/browser/interaction_latency_bench.mjs [--build DIR]
//        [--assets DIR] [--webhost PATH] [--testserver PATH] [--chromium PATH] [--tries N]
//        [--channels N]
//
// Each figure is printed beside its floor measured in the same run, with the machine's load:
// - Enter to own row painted, beside the server's own echo: the same message_create_send written
//   by this script on a bare gateway connection of the same user, to the echoed message_create;
// - click to channel shown and click to server shown, beside a one-node change in the same page
//   to the end of the frame that shows it (the wait for a frame plus the frame itself).
// Channels are clicked first each for the first time since the program started (their messages
// known only from the local store of an earlier run), then back and forth between two.
// A benchmark, not a test: it fails only when something never shows.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch } from './cdp_browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

const options = {
  build: join(root, 'build'),
  assets: join(root, 'ui', 'dist'),
  chromium: process.env.PELMARIS_CHROMIUM ?? '/usr/bin/chromium',
  // Tries per figure.
  tries: 50,
  // Extra text channels made in the first server, each clicked once for its first showing.
  channels: 30,
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const name = argv[i]?.replace(/^--/, '');
  if (!(name in options) && name !== 'webhost' && name !== 'testserver') fail(`unknown option ${argv[i]}`);
  if (argv[i + 1] === undefined) fail(`${argv[i]} needs a value`);
  options[name] = typeof options[name] === 'number' ? Number(argv[i + 1]) : resolve(argv[i + 1]);
}
options.webhost ??= join(options.build, 'bin', 'pelmaris-webhost');
options.testserver ??= join(options.build, 'bin', 'pelmaris-testserver');

function fail(message) {
  console.error(`interaction_latency_bench: ${message}`);
  process.exit(2);
}
if (typeof WebSocket !== 'function') fail('node has no WebSocket: run it with --experimental-websocket');
for (const path of [options.webhost, options.testserver, options.chromium, join(options.assets, 'index.html')]) {
  if (!existsSync(path)) fail(`missing ${path} (build first: cmake --build build)`);
}

// ---- figures

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}
const ms = (value) => value.toFixed(1).padStart(7);
// One line: the figure's median and p95 beside its floor's, with the load.
function report(name, values, floorName, floor) {
  const figure = `${ms(quantile(values, 0.5))} / ${ms(quantile(values, 0.95))} ms (n ${values.length})`;
  const beside = `${floorName} ${ms(quantile(floor, 0.5))} / ${ms(quantile(floor, 0.95))} ms`;
  console.log(`${name.padEnd(40)} median / p95 ${figure}   ${beside}   load ${load()}`);
}
const sleep = (milliseconds) => new Promise((done) => setTimeout(done, milliseconds));

// ---- programs

const children = new Set();
process.on('exit', () => children.forEach((child) => child.kill('SIGKILL')));
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

// A program whose standard output announces lines; `lines(prefix)` gives every one seen so far.
function start(program, args, announce) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  const seen = [];
  let announced;
  const ready = new Promise((resolvePromise, reject) => {
    announced = resolvePromise;
    child.on('exit', (code, signal) => {
      children.delete(child);
      reject(new Error(`${program} ended (${code ?? signal})`));
    });
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    seen.push(line);
    if (line.startsWith(announce)) announced(line.slice(announce.length).trim());
  });
  createInterface({ input: child.stderr }).on('line', (line) => {
    if (process.env.PELMARIS_BENCH_VERBOSE) process.stderr.write(`[${program.split('/').pop()}] ${line}\n`);
  });
  const lines = (prefix) => seen.filter((line) => line.startsWith(prefix)).map((line) => line.slice(prefix.length).trim());
  return { child, ready, lines };
}

async function stop(started) {
  if (started.child.exitCode !== null || started.child.signalCode !== null) return;
  const ended = new Promise((done) => started.child.once('exit', done));
  started.child.kill('SIGTERM');
  await Promise.race([ended, sleep(10_000)]);
  started.child.kill('SIGKILL');
}

// ---- the chat server, as a bare client of it: REST and one gateway connection

async function rest(base, method, path, token, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// The gateway as the bare client sees it: frames by op, and the echo of a sent message.
async function openGateway(base, token) {
  const socket = new WebSocket(`${base.replace(/^http/, 'ws')}/api/v1/gateway?token=${token}`);
  const waiting = new Map(); // content -> resolve
  let ready;
  const readyFrame = new Promise((done) => {
    ready = done;
  });
  socket.onmessage = (message) => {
    const at = performance.now();
    const frame = JSON.parse(message.data);
    if (frame.op === 'ready') ready(frame.d);
    if (frame.op === 'message_create') {
      const done = waiting.get(frame.d.content);
      waiting.delete(frame.d.content);
      done?.(at);
    }
  };
  await new Promise((done, reject) => {
    socket.onopen = done;
    socket.onerror = () => reject(new Error('the gateway did not open'));
  });
  const readyData = await readyFrame;
  for (const server of readyData.servers) socket.send(JSON.stringify({ d: { server_id: server.id }, op: 'subscribe' }));
  // Sends a message and resolves with the time from the send to its echo.
  const echo = (channelId, content) =>
    new Promise((done, reject) => {
      const timer = setTimeout(() => reject(new Error(`no echo of "${content}"`)), 30_000);
      const sent = performance.now();
      waiting.set(content, (at) => {
        clearTimeout(timer);
        done(at - sent);
      });
      socket.send(JSON.stringify({ d: { channel_id: channelId, content, is_encrypted: false, nonce: `bench-${Date.now()}` }, op: 'message_create_send' }));
    });
  return { servers: readyData.servers, echo, close: () => socket.close() };
}

// ---- the page's side: when a click or a key went in, and when the awaited view was painted

// Installed in the page once; `arm` starts watching for a view, `seen` reads what was seen.
function pageWatcher() {
  const afterNextFrame = (done) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now());
      channel.port2.postMessage(0);
    });
  const state = { input: undefined, parts: {} };
  // The input's own time stamp: when the browser took the event in, before the page ran it (for
  // a click, the release of the button).
  for (const type of ['click', 'keydown']) {
    addEventListener(type, (event) => {
      if (state.input === undefined && (type === 'click' || event.key === 'Enter')) state.input = event.timeStamp;
    }, true);
  }
  // When each packet of the interface's state channel arrived, before the page's handler ran.
  const arrivals = [];
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() {
      return onmessage.get.call(this);
    },
    set(handler) {
      if (typeof handler !== 'function' || !/\/channel\/\d+$/.test(this.url)) return onmessage.set.call(this, handler);
      onmessage.set.call(this, function (event) {
        arrivals.push(performance.now());
        if (arrivals.length > 1000) arrivals.splice(0, 500);
        return handler.call(this, event);
      });
    },
  });
  let checks = {};
  const check = () => {
    for (const [name, test] of Object.entries(checks)) {
      if (state.parts[name] || !test()) continue;
      const part = { dom: performance.now() };
      state.parts[name] = part;
      afterNextFrame((t) => {
        part.painted = t;
      });
    }
  };
  const observe = () => new MutationObserver(check).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  if (document.documentElement) observe();
  else document.addEventListener('DOMContentLoaded', observe);
  const textShown = (text) => {
    for (const row of document.querySelectorAll('[data-mesaj-id]')) if (row.textContent.includes(text)) return true;
    return false;
  };
  window.__latency = {
    // view: { selected: selector that must match, text: a message text, members: whether a member row must show }
    arm(view) {
      state.input = undefined;
      state.parts = {};
      checks = {
        shown: () => document.querySelector(view.selected) !== null && textShown(view.text),
      };
      if (view.members) checks.members = () => document.querySelector('[data-uye]') !== null;
    },
    seen() {
      const parts = Object.values(state.parts);
      if (state.input === undefined || parts.length < Object.keys(checks).length) return null;
      if (parts.some((part) => part.painted === undefined)) return null;
      const after = (name) => state.parts[name].painted - state.input;
      const seen = Object.fromEntries(Object.keys(checks).map((name) => [name, after(name)]));
      // Where the time went: the command's request, and the packets until the view was in the page.
      const command = performance.getEntriesByType('resource').filter((entry) => /\/ipc\/(send_message|select_channel|select_server)$/.test(entry.name) && entry.startTime >= state.input).at(0);
      const shownAt = state.parts.shown.dom;
      const packets = arrivals.filter((t) => t >= state.input && t <= shownAt);
      seen.detail = {
        commandSent: command ? command.startTime - state.input : NaN,
        commandAnswered: command ? command.responseEnd - state.input : NaN,
        packets: packets.length,
        lastArrival: packets.length ? packets.at(-1) - state.input : NaN,
        inDom: shownAt - state.input,
        inputAt: performance.timeOrigin + state.input,
      };
      performance.clearResourceTimings();
      return seen;
    },
  };
}

// ---- the run

const dataDir = mkdtempSync(join(tmpdir(), 'pelmaris-latency-bench-'));
let browser;
let server;
let host;
let gateway;
try {
  console.log(`interaction latency in the browser (${new Date().toISOString()}, ${options.assets})`);
  server = start(options.testserver, ['--demo'], 'PELMARIS_TESTSERVER_URL');
  const serverUrl = await server.ready;
  const [email, password] = server.lines('PELMARIS_TESTSERVER_DEMO')[0].split(' ');

  // The community as the bare client makes it: extra channels, one known message in each.
  const { token } = await rest(serverUrl, 'POST', '/api/v1/auth/login', undefined, { email, password });
  gateway = await openGateway(serverUrl, token);
  const [first, second] = gateway.servers;
  for (let i = 0; i < options.channels; i += 1) {
    await rest(serverUrl, 'POST', `/api/v1/servers/${first.id}/channels`, token, { name: `oda-${String(i).padStart(2, '0')}`, type: 'text' });
  }
  const echoChannel = (await rest(serverUrl, 'POST', `/api/v1/servers/${first.id}/channels`, token, { name: 'yanki', type: 'text' })).id;
  const textChannels = async (serverId) => (await rest(serverUrl, 'GET', `/api/v1/servers/${serverId}/channels`, token)).filter((c) => c.type === 'text' && c.id !== echoChannel);
  const channels = new Map([[first.id, await textChannels(first.id)], [second.id, await textChannels(second.id)]]);
  const marker = (channel) => `isaret ${channel.name} ${channel.id}`;
  for (const list of channels.values()) for (const channel of list) await gateway.echo(channel.id, marker(channel));
  // The channel a server opens on: its text channel with the lowest id in byte order.
  const opening = (serverId) => [...channels.get(serverId)].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))[0];

  browser = await launch(options.chromium, ['--no-sandbox', '--disable-gpu', '--disable-quic'], { width: 1280, height: 800 });
  children.add(browser.child);
  browser.child.once('exit', () => children.delete(browser.child));
  const { page } = browser;
  await page.addInitScript(join(here, 'page_probe.js'));
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${pageWatcher})();` });

  const ipc = (command, args) =>
    page.evaluate(
      async ([name, body]) => {
        const response = await fetch(`ipc/${name}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
        if (response.status !== 200) throw new Error(`${name}: ${response.status} ${await response.text()}`);
      },
      [command, args],
    );
  const textShown = (text) =>
    page.waitForFunction((wanted) => [...document.querySelectorAll('[data-mesaj-id]')].some((row) => row.textContent.includes(wanted)), text, { timeout: 60_000, polling: 20 });
  const openProgram = async () => {
    const started = start(options.webhost, ['--data-dir', dataDir, '--port', '0', '--server-url', serverUrl, '--assets', options.assets], 'PELMARIS_WEBHOST_URL');
    await page.goto(await started.ready);
    // The login form, or the main shell when a saved session logged in by itself.
    await page.waitForFunction(() => document.querySelector('form.giris-karti, [data-sunucu]') !== null, null, { timeout: 120_000 });
    if (await page.evaluate(() => document.querySelector('[data-sunucu]') === null)) {
      await ipc('gateway_connect', { baseUrl: serverUrl, mode: 'login', email, password });
    }
    await page.waitForFunction((id) => document.querySelector(`[data-sunucu="${id}"]`) !== null, first.id, { timeout: 60_000 });
    return started;
  };

  // A first run of the program sees every channel once, so the local store holds their messages.
  host = await openProgram();
  for (const [serverId, list] of channels) {
    await ipc('select_server', { serverId });
    for (const channel of list) {
      await ipc('select_channel', { channelId: channel.id });
      await textShown(marker(channel));
    }
  }
  await stop(host);

  // The program started again: every channel is known from the store only until it is shown.
  host = await openProgram();
  await ipc('select_server', { serverId: first.id });
  await textShown(marker(opening(first.id)));
  await sleep(1000);

  // A real click at the middle of the element (scrolled into view first).
  const click = async (selector) => {
    const box = await page.evaluate((wanted) => {
      const element = document.querySelector(wanted);
      if (!element) return null;
      element.scrollIntoView({ block: 'center' });
      const rect = element.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }, selector);
    if (!box) throw new Error(`nothing to click: ${selector}`);
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await page.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
    }
  };
  // One click and the time until the view it should open is painted.
  const clickUntilShown = async (selector, view) => {
    await page.evaluate((watched) => window.__latency.arm(watched), view);
    await click(selector);
    const seen = await page.waitForFunction(() => window.__latency.seen(), null, { timeout: 60_000, polling: 10 });
    await sleep(150 + Math.random() * 100);
    return seen;
  };
  const channelView = (channel) => ({ selected: `[data-kanal="${channel.id}"][data-secili]`, text: marker(channel) });

  // Channels clicked for the first time since the start.
  const firstShown = [];
  for (const channel of channels.get(first.id).filter((c) => c.name.startsWith('oda-'))) {
    firstShown.push(await clickUntilShown(`[data-kanal="${channel.id}"]`, channelView(channel)));
  }
  // Back and forth between two channels.
  const [one, two] = channels.get(first.id).filter((c) => c.name.startsWith('oda-'));
  const againShown = [];
  for (let i = 0; i < options.tries; i += 1) {
    const channel = i % 2 === 0 ? one : two;
    againShown.push(await clickUntilShown(`[data-kanal="${channel.id}"]`, channelView(channel)));
  }
  // Back and forth between the two servers; each opens on its first text channel.
  const serverShown = [];
  const serverMembers = [];
  for (let i = 0; i < options.tries; i += 1) {
    const target = i % 2 === 0 ? second : first;
    const view = { ...channelView(opening(target.id)), members: true };
    const seen = await clickUntilShown(`[data-sunucu="${target.id}"]`, view);
    serverShown.push(seen);
    serverMembers.push(seen.members);
  }

  // Enter in the composer, beside the server's own echo of the same frame on a bare connection.
  await click(`[data-sunucu="${first.id}"]`);
  await textShown(marker(opening(first.id)));
  const ownRow = [];
  const echo = [];
  await click('[data-alan="mesaj"]');
  for (let i = 0; i < options.tries; i += 1) {
    echo.push(await gateway.echo(echoChannel, `yanki ${i} ${Math.random()}`));
    await sleep(100 + Math.random() * 100);
    const text = `kendi ${i} ${Math.random().toString(36).slice(2)}`;
    await page.evaluate((watched) => window.__latency.arm(watched), { selected: '[data-alan="mesaj"]', text });
    await page.send('Input.insertText', { text });
    for (const type of ['keyDown', 'keyUp']) {
      await page.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13, ...(type === 'keyDown' ? { text: '\r' } : {}) });
    }
    ownRow.push(await page.waitForFunction(() => window.__latency.seen(), null, { timeout: 60_000, polling: 10 }));
    if (process.env.PELMARIS_BENCH_VERBOSE) console.error(`[enter] ${JSON.stringify(ownRow.at(-1))}`);
    await sleep(100 + Math.random() * 100);
  }

  // The page's floor: a one-node change to the end of the frame that shows it, at random moments.
  const frameFloor = await page.evaluate((count) => window.__benchProbe.frameFloor(count), options.tries * 2);

  report('Enter to own row painted', ownRow.map((s) => s.shown), 'server echo', echo);
  report('click to channel shown, first time', firstShown.map((s) => s.shown), 'one-node change', frameFloor);
  report('click to channel shown, again', againShown.map((s) => s.shown), 'one-node change', frameFloor);
  report('click to server shown', serverShown.map((s) => s.shown), 'one-node change', frameFloor);
  report('click to server members shown', serverMembers, 'one-node change', frameFloor);
  console.log('where the time went (medians, ms after the input): command sent / answered, last packet before the view, view in the DOM; packets');
  for (const [name, seen] of [['Enter to own row', ownRow], ['channel, first time', firstShown], ['channel, again', againShown], ['server', serverShown]]) {
    // A part that was not seen comes back from the page as null (NaN does not survive JSON): the
    // view can be shown before the command's request has ended and has a timing entry.
    const mid = (key) => quantile(seen.map((s) => s.detail[key]).filter((v) => typeof v === 'number' && !Number.isNaN(v)), 0.5);
    console.log(`  ${name.padEnd(38)} ${ms(mid('commandSent'))} / ${ms(mid('commandAnswered'))}   ${ms(mid('lastArrival'))}   ${ms(mid('inDom'))}   ${mid('packets')}`);
  }
} catch (error) {
  console.error(`interaction_latency_bench: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  gateway?.close();
  await browser?.close();
  if (host) await stop(host);
  if (server) await stop(server);
  rmSync(dataDir, { recursive: true, force: true });
}
process.exit(process.exitCode ?? 0);
