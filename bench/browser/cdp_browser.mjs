// Headless Chromium driven over the DevTools protocol on a pipe, with only the domains the browser
// benchmark needs. Playwright turns on the Network domain for every page it drives, and Chromium
// then copies each WebSocket message (as base64) into a DevTools event on the page's main thread,
// inside the task that delivers the message; neither the desktop program nor a user's browser does
// that, so the benchmark drives the browser itself. Nothing here enables Network.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The switches Playwright gave this benchmark's Chromium, so that figures stay comparable with
// earlier runs (background throttling off, hidden scrollbars, muted audio, sRGB colour profile).
const SWITCHES = [
  '--headless',
  '--disable-field-trial-config',
  '--disable-background-networking',
  '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
  '--disable-back-forward-cache',
  '--disable-breakpad',
  '--disable-client-side-phishing-detection',
  '--disable-component-extensions-with-background-pages',
  '--disable-component-update',
  '--no-default-browser-check',
  '--disable-default-apps',
  '--disable-dev-shm-usage',
  '--disable-extensions',
  '--disable-features=AvoidUnnecessaryBeforeUnloadCheckSync,BoundaryEventDispatchTracksNodeRemoval,DestroyProfileOnBrowserClose,DialMediaRouteProvider,GlobalMediaControls,HttpsUpgrades,LensOverlay,MediaRouter,PaintHolding,ThirdPartyStoragePartitioning,Translate,AutoDeElevate,RenderDocument,OptimizationHints',
  '--allow-pre-commit-input',
  '--disable-hang-monitor',
  '--disable-ipc-flooding-protection',
  '--disable-popup-blocking',
  '--disable-prompt-on-repost',
  '--disable-renderer-backgrounding',
  '--force-color-profile=srgb',
  '--metrics-recording-only',
  '--no-first-run',
  '--password-store=basic',
  '--use-mock-keychain',
  '--no-service-autorun',
  '--disable-search-engine-choice-screen',
  '--disable-infobars',
  '--disable-sync',
  '--hide-scrollbars',
  '--mute-audio',
  '--blink-settings=primaryHoverType=2,availableHoverTypes=2,primaryPointerType=4,availablePointerTypes=4',
  '--no-startup-window',
  '--remote-debugging-pipe',
];

/** A DevTools protocol connection over Chromium's pipe (fd 3 in, fd 4 out, NUL-separated JSON). */
class Connection {
  constructor(input, output) {
    this.input = input;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.closed = null;
    let buffered = '';
    output.setEncoding('utf8');
    output.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        this.dispatch(message);
      }
    });
    output.on('close', () => this.close(new Error('the browser closed its DevTools pipe')));
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiter) return;
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  close(error) {
    this.closed ??= error;
    for (const waiter of this.pending.values()) waiter.reject(error);
    this.pending.clear();
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(this.closed);
    const id = this.nextId++;
    this.input.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    return new Promise((resolve, reject) => this.pending.set(id, { method, resolve, reject }));
  }

  /** The params of the next event of that name (on that session), within the time limit. */
  once(method, sessionId, timeoutMs) {
    return new Promise((resolve, reject) => {
      const listener = (message) => {
        if (message.method !== method || message.sessionId !== sessionId) return;
        done();
        resolve(message.params);
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no ${method} within ${timeoutMs} ms`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        this.listeners.splice(this.listeners.indexOf(listener), 1);
      };
      this.listeners.push(listener);
    });
  }
}

// A function and its argument as an expression the page evaluates.
const call = (fn, arg) => (typeof fn === 'string' ? fn : `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`);

/** One page (tab) of the browser, attached with a flat session. */
class Page {
  constructor(connection, sessionId) {
    this.connection = connection;
    this.sessionId = sessionId;
  }

  send(method, params) {
    return this.connection.send(method, params, this.sessionId);
  }

  addInitScript(path) {
    return this.send('Page.addScriptToEvaluateOnNewDocument', { source: readFileSync(path, 'utf8') });
  }

  async goto(url, timeoutMs = 120_000) {
    const loaded = this.connection.once('Page.loadEventFired', this.sessionId, timeoutMs);
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error(`navigating to ${url}: ${errorText}`);
    await loaded;
  }

  /** The value of fn(arg) in the page (awaited when it is a promise); fn may also be an expression. */
  async evaluate(fn, arg) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', { expression: call(fn, arg), awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  /** fn(arg)'s first truthy value, checked in the page every pollMs. */
  waitForFunction(fn, arg, { timeout = 30_000, polling = 100 } = {}) {
    const expression = `new Promise((resolve, reject) => {
      const check = () => { try { return (${call(fn, arg)}); } catch (error) { reject(error); } };
      const started = performance.now();
      const poll = () => {
        const value = check();
        if (value) resolve(value);
        else if (performance.now() - started > ${timeout}) reject(new Error('waited ${timeout} ms'));
        else setTimeout(poll, ${polling});
      };
      poll();
    })`;
    return this.evaluate(expression);
  }

  async screenshot(path) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(data, 'base64'));
  }

  async startTracing(categories) {
    await this.send('Tracing.start', { transferMode: 'ReturnAsStream', categories: categories.join(',') });
  }

  /** Ends the trace and writes it (Chrome's JSON trace format) to the file. */
  async stopTracing(path) {
    const complete = this.connection.once('Tracing.tracingComplete', this.sessionId, 300_000);
    await this.send('Tracing.end');
    const { stream } = await complete;
    writeFileSync(path, '');
    for (;;) {
      const { data, base64Encoded, eof } = await this.send('IO.read', { handle: stream, size: 1 << 20 });
      appendFileSync(path, base64Encoded ? Buffer.from(data, 'base64') : data);
      if (eof) break;
    }
    await this.send('IO.close', { handle: stream });
  }
}

/** Chromium at that path, headless, with one page of that size. */
export async function launch(executable, extraSwitches, { width, height }) {
  const profile = mkdtempSync(join(tmpdir(), 'pelmaris-bench-chromium-'));
  const child = spawn(executable, [...SWITCHES, ...extraSwitches, `--window-size=${width},${height}`, `--user-data-dir=${profile}`], {
    stdio: ['ignore', 'ignore', process.env.PELMARIS_BENCH_VERBOSE ? 'inherit' : 'ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((done) => child.once('exit', done));
  const connection = new Connection(child.stdio[3], child.stdio[4]);
  child.once('exit', (code, signal) => connection.close(new Error(`the browser ended (${code ?? signal})`)));

  const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank', width, height });
  const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
  const page = new Page(connection, sessionId);
  // Page for its load event; a user's window has the focus, which a headless one lacks.
  await page.send('Page.enable');
  await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  // The window's size holds the (invisible) browser frame: grow it until the page has that size.
  const { windowId, bounds } = await connection.send('Browser.getWindowForTarget', { targetId });
  const [innerWidth, innerHeight] = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  await connection.send('Browser.setWindowBounds', { windowId, bounds: { width: bounds.width + width - innerWidth, height: bounds.height + height - innerHeight } });
  const viewport = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  if (viewport[0] !== width || viewport[1] !== height) throw new Error(`the page is ${viewport.join('x')}, not ${width}x${height}`);

  return {
    page,
    child,
    /** The ids of the browser's renderer processes. */
    async renderers() {
      const { processInfo } = await connection.send('SystemInfo.getProcessInfo');
      return processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
    },
    async close() {
      await Promise.race([connection.send('Browser.close').catch(() => {}), new Promise((done) => setTimeout(done, 5000))]);
      await Promise.race([exited, new Promise((done) => setTimeout(done, 5000))]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
