// Starts the test chat server and the loopback web host as child processes,
// reads the lines they announce themselves with, and stops them again.
// Every wait here has a time-out, so a server that never comes up fails the
// test with its own output instead of hanging it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const START_TIMEOUT_MS = 60_000;
const STOP_TIMEOUT_MS = 60_000;
const CODE_TIMEOUT_MS = 60_000;

/** Every child still running, so a dying runner can take them along. */
const running = new Set<ChildProcess>();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export function requiredEnv(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the browser tests through run-browser-tests.mjs`);
  return value;
}

interface Started {
  readonly child: ChildProcess;
  readonly url: string;
  /** Every later line of standard output. */
  readonly lines: AsyncLineSource;
}

/** Lines of a stream, handed to whoever waits for a line that matches. */
class AsyncLineSource {
  private readonly seen: string[] = [];
  private readonly waiters = new Set<{ match: (line: string) => boolean; resolve: (line: string) => void }>();

  /** Every line seen so far. */
  all(): readonly string[] {
    return this.seen;
  }

  push(line: string): void {
    this.seen.push(line);
    for (const waiter of [...this.waiters]) {
      if (waiter.match(line)) {
        this.waiters.delete(waiter);
        waiter.resolve(line);
      }
    }
  }

  /** The first line, already seen or still to come, that matches; rejects after the time-out. */
  waitFor(match: (line: string) => boolean, timeoutMs: number, what: string): Promise<string> {
    const earlier = this.seen.find(match);
    if (earlier !== undefined) return Promise.resolve(earlier);
    return new Promise((resolve, reject) => {
      const waiter = {
        match,
        resolve: (line: string) => {
          clearTimeout(timer);
          resolve(line);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`no ${what} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.add(waiter);
    });
  }
}

/**
 * Spawns a program and resolves with the URL from its `<prefix> <url>` line.
 * Standard error goes to ours with the program's name in front, so a failing
 * test shows what the program said.
 */
function startProgram(name: string, program: string, args: string[], prefix: string): Promise<Started> {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const lines = new AsyncLineSource();
  createInterface({ input: child.stdout! }).on('line', (line) => lines.push(line));
  createInterface({ input: child.stderr! }).on('line', (line) => process.stderr.write(`[${name}] ${line}\n`));

  const exited = new Promise<never>((_, reject) => {
    child.on('exit', (code, signal) => {
      running.delete(child);
      if (!stopping.has(child)) process.stderr.write(`[${name}] ended by itself (code ${code}, signal ${signal})\n`);
      reject(new Error(`${name} ended before it was ready (code ${code}, signal ${signal})`));
    });
    child.on('error', (error) => reject(new Error(`${name} could not start: ${error.message}`)));
  });
  const announced = lines.waitFor((line) => line.startsWith(`${prefix} `), START_TIMEOUT_MS, `${prefix} line from ${name}`);
  return Promise.race([announced, exited]).then(
    (line) => ({ child, url: line.slice(prefix.length + 1).trim(), lines }),
    (error: unknown) => {
      child.kill('SIGKILL');
      throw error;
    },
  );
}

/** Children this side asked to stop; any other exit is the program's own doing. */
const stopping = new WeakSet<ChildProcess>();

/** How a program ended: its exit code, or the signal that ended it. */
export type Ending = { readonly code: number | null; readonly signal: NodeJS.Signals | null };

function endingOf(child: ChildProcess): Ending | null {
  if (child.exitCode === null && child.signalCode === null) return null;
  return { code: child.exitCode, signal: child.signalCode };
}

/**
 * Sends SIGTERM and waits for the exit; SIGKILL if it does not come. Resolves with how the
 * program ended, and says so when it had already ended before it was asked to.
 */
function stopProgram(child: ChildProcess): Promise<Ending & { readonly byItself: boolean }> {
  const ended = endingOf(child);
  if (ended) return Promise.resolve({ ...ended, byItself: !stopping.has(child) });
  stopping.add(child);
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      running.delete(child);
      resolve({ code, signal, byItself: false });
    });
    child.kill('SIGTERM');
  });
}

export interface TestServer {
  /** The base URL the core is pointed at. */
  readonly url: string;
  /** Where its control surface answers (tests/testserver/control.h), without a trailing "/". */
  readonly control: string;
  /** The seeded users' logins, in the server's order (only when started with demo data). */
  readonly demoLogins: ReadonlyArray<{ readonly email: string; readonly password: string }>;
  /** The first verification code mailed to this address, waiting for it if none came yet. */
  codeFor(email: string): Promise<string>;
  stop(): Promise<Ending & { readonly byItself: boolean }>;
}

const CODE_PREFIX = 'PELMARIS_TESTSERVER_CODE';

function parseCodeLine(line: string): { email: string; code: string } | null {
  const parts = line.split(' ');
  if (parts.length !== 3 || parts[0] !== CODE_PREFIX) return null;
  return { email: parts[1]!, code: parts[2]! };
}

const DEMO_PREFIX = 'PELMARIS_TESTSERVER_DEMO';

/**
 * Starts the test chat server; with `demo`, seeded with its demo users and servers; with `tls`,
 * behind TLS with a certificate of its own test authority, which nothing else trusts.
 */
export async function startTestServer(program: string, options: { demo?: boolean; tls?: boolean } = {}): Promise<TestServer> {
  const args = ['--print-codes', '--control', ...(options.demo ? ['--demo'] : []), ...(options.tls ? ['--tls'] : [])];
  const started = await startProgram('testserver', program, args, 'PELMARIS_TESTSERVER_URL');
  return {
    url: started.url.replace(/\/+$/, ''),
    control: started.lines
      .all()
      .map((line) => line.split(' '))
      .find((parts) => parts.length === 2 && parts[0] === 'PELMARIS_TESTSERVER_CONTROL')![1]!,
    demoLogins: started.lines
      .all()
      .map((line) => line.split(' '))
      .filter((parts) => parts.length === 3 && parts[0] === DEMO_PREFIX)
      .map(([, email, password]) => ({ email: email!, password: password! })),
    async codeFor(email) {
      const line = await started.lines.waitFor(
        (candidate) => parseCodeLine(candidate)?.email === email,
        CODE_TIMEOUT_MS,
        `verification code for ${email}`,
      );
      return parseCodeLine(line)!.code;
    },
    stop: () => stopProgram(started.child),
  };
}

export interface WebHost {
  /** The page's address, `http://127.0.0.1:<port>/<token>/`. */
  readonly url: string;
  readonly dataDir: string;
  stop(): Promise<Ending & { readonly byItself: boolean }>;
}

export async function startWebHost(program: string, serverUrl: string, dataDir: string): Promise<WebHost> {
  const args = ['--data-dir', dataDir, '--port', '0', '--server-url', serverUrl];
  // The interface as built for this run; without it the host serves the source tree's ui/dist.
  const assets = process.env.PELMARIS_UI_ASSETS;
  if (assets) args.push('--assets', assets);
  const started = await startProgram('webhost', program, args, 'PELMARIS_WEBHOST_URL');
  return { url: started.url, dataDir, stop: () => stopProgram(started.child) };
}

/** A fresh, empty directory that `removeDir` deletes again. */
export function freshDir(label: string): string {
  return mkdtempSync(join(tmpdir(), `pelmaris-e2e-${label}-`));
}

export function removeDir(dir: string): void {
  rmSync(dir, { recursive: true, force: true });
}
