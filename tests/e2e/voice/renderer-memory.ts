// A page's renderer process and its memory, for the voice benchmarks: the
// renderer is found as the one Chromium starts for the page (the browser's
// process list over CDP before and after), its memory read from /proc.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import type { Browser, BrowserContext, CDPSession, Page } from '@playwright/test';

async function rendererPids(session: CDPSession): Promise<Set<number>> {
  const { processInfo } = (await session.send('SystemInfo.getProcessInfo')) as { processInfo: Array<{ type: string; id: number }> };
  return new Set(processInfo.filter((p) => p.type === 'renderer').map((p) => p.id));
}

function rollupMb(pid: number, field: string): number {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1];
  if (kb === undefined) throw new Error(`no ${field} line in /proc/${pid}/smaps_rollup`);
  return Number(kb) / 1024;
}

/** Proportional set size of a process in MB (/proc/<pid>/smaps_rollup). */
export function pssMb(pid: number): number {
  return rollupMb(pid, 'Pss');
}

/**
 * The PSS's parts: memory of the process's own (heaps, buffers) and pages of
 * mapped files (the browser's code, fonts), which stay mapped once touched.
 */
export function pssPartsMb(pid: number): { anon: number; file: number } {
  return { anon: rollupMb(pid, 'Pss_Anon') + rollupMb(pid, 'Pss_Shmem'), file: rollupMb(pid, 'Pss_File') };
}

/**
 * Runs `open` (which must make one page in `browser`) and returns that page's
 * renderer pid. With more than one new renderer (a spare one started beside
 * it), the page is made to hold 64 MB for a moment and the one that grows is it.
 */
export async function rendererOf<T extends { page: Page }>(browser: Browser, open: () => Promise<T>): Promise<{ opened: T; pid: number }> {
  const session = await browser.newBrowserCDPSession();
  try {
    const before = await rendererPids(session);
    const opened = await open();
    const fresh = [...(await rendererPids(session))].filter((pid) => !before.has(pid));
    if (fresh.length === 1) return { opened, pid: fresh[0]! };
    if (fresh.length === 0) throw new Error('no renderer started for the page');
    const start = new Map(fresh.map((pid) => [pid, pssMb(pid)]));
    await opened.page.evaluate(() => {
      const held = new Uint8Array(64 << 20).fill(1);
      (window as unknown as { __benchHeld?: Uint8Array }).__benchHeld = held;
    });
    const grown = fresh.filter((pid) => pssMb(pid) - start.get(pid)! > 48);
    await opened.page.evaluate(() => delete (window as unknown as { __benchHeld?: Uint8Array }).__benchHeld);
    if (grown.length !== 1) throw new Error(`cannot tell the page's renderer among ${fresh.join(', ')}`);
    return { opened, pid: grown[0]! };
  } finally {
    await session.detach();
  }
}

/** Collects garbage in the page (twice: finalisers free more on the second pass) and lets the renderer settle. */
export async function collectGarbage(context: BrowserContext, page: Page, settleMs: number): Promise<void> {
  const session = await context.newCDPSession(page);
  try {
    await session.send('HeapProfiler.collectGarbage');
    await new Promise((resolve) => setTimeout(resolve, settleMs / 2));
    await session.send('HeapProfiler.collectGarbage');
    await new Promise((resolve) => setTimeout(resolve, settleMs / 2));
  } finally {
    await session.detach();
  }
}

/** The page's JavaScript heap in MB. */
export async function jsHeapMb(context: BrowserContext, page: Page): Promise<number> {
  const session = await context.newCDPSession(page);
  try {
    const { usedSize } = (await session.send('Runtime.getHeapUsage')) as { usedSize: number };
    return usedSize / (1 << 20);
  } finally {
    await session.detach();
  }
}

export function machineLoad(): string {
  return loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');
}
