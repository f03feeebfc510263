// Long lists keep the reader's place, in a real browser with real wheel input:
// the main shell's message, member, channel, friends and direct-message lists,
// filled with a few hundred rows of two heights on a page that mounts the
// interface's own components (ui/testing/list-page, built from its sources by
// Vite for this run). The reader scrolls into a list with the mouse wheel; rows then come,
// go, move into a group above or change size around the view, or the list
// grows past the size at which it renders only the rows in view (or shrinks
// below it), with the list at rest or as the reader's wheel still moves it.
// The first row the reader sees must stay within a pixel of where it stood,
// in every theme and density.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test as base, expect, type Page } from '@playwright/test';
import type { Change, ListKind } from '../../../ui/testing/list-page/fixture';
import type { ListPage } from '../../../ui/testing/list-page/main';
import { settle } from './geometry';

declare global {
  interface Window {
    listPage: ListPage;
    readView: typeof readView;
    /** The view as it stood before a change made on the next scroll event. */
    beforeChange: Promise<ViewState>;
  }
}

const uiDir = resolve(__dirname, '..', '..', '..', 'ui');

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/** Serves the files under `dir` on loopback; resolves with its address and a way to stop it. */
async function serveFiles(dir: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server = createServer((request, response) => {
    const path = normalize(join(dir, decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)));
    if (!path.startsWith(dir) || !existsSync(path) || !statSync(path).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
    response.end(readFileSync(path));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(() => done())) };
}

// The list page built once per worker from the interface's sources, as the program's own page is built.
const test = base.extend<object, { listPageUrl: string }>({
  listPageUrl: [
    async ({}, use) => {
      const outDir = mkdtempSync(join(tmpdir(), 'pelmaris-list-page-'));
      try {
        const vite = (await import(pathToFileURL(join(uiDir, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href)) as {
          build(config: object): Promise<unknown>;
        };
        await vite.build({
          root: uiDir,
          configFile: join(uiDir, 'vite.config.ts'),
          logLevel: 'warn',
          build: { outDir, emptyOutDir: true, rollupOptions: { input: join(uiDir, 'testing', 'list-page', 'index.html') } },
        });
        const server = await serveFiles(outDir);
        try {
          await use(`${server.url}testing/list-page/index.html`);
        } finally {
          await server.close();
        }
      } finally {
        rmSync(outDir, { recursive: true, force: true });
      }
    },
    { scope: 'worker' },
  ],
});

/** Where each list scrolls, what counts as one of its rows, and which way it reads. */
const LISTS: Record<ListKind, { scroller: string; rows: string; bottomUp: boolean }> = {
  mesajlar: { scroller: '[data-yuva="sohbet"] .mesaj-kaydirici', rows: '[data-mesaj-id]', bottomUp: true },
  uyeler: { scroller: '.uye-listesi', rows: '[data-uye], h3[data-grup]', bottomUp: false },
  kanallar: { scroller: '.kanal-listesi', rows: '[data-kanal], [data-kategori-basligi]', bottomUp: false },
  arkadaslar: { scroller: '.arkadas-listesi', rows: '[data-kullanici]', bottomUp: false },
  dm: { scroller: '.kanal-listesi', rows: '[data-kanal]', bottomUp: false },
};

/** The attribute that names a row of the fixture's own (not a heading). */
const ROW_ID = ['data-mesaj-id', 'data-uye', 'data-kanal', 'data-kullanici'];

interface ViewState {
  /** Rows in view, in list order: a name and the row's top from the view's top. */
  readonly shown: { name: string; id: string | null; top: number; bottom: number }[];
  readonly scrollTop: number;
  /** Whether the list renders only the rows in view. */
  readonly virtual: boolean;
  readonly height: number;
}

/** The rows in view of the list that `scrollerSelector` names; runs in the page (see `open`). */
function readView(scrollerSelector: string, rows: string, ids: readonly string[]): ViewState {
  const scroller = document.querySelector<HTMLElement>(scrollerSelector)!;
  const top = scroller.getBoundingClientRect().top + scroller.clientTop;
  const height = scroller.clientHeight;
  const shown = Array.from(scroller.querySelectorAll<HTMLElement>(rows))
    .filter((row) => row.getClientRects().length > 0)
    .map((row) => {
      const box = row.getBoundingClientRect();
      const attribute = row.getAttributeNames().find((name) => /^data-(mesaj-id|uye|grup|kanal|kategori-basligi|kullanici)$/.test(name))!;
      const id = ids.includes(attribute) ? row.getAttribute(attribute) : null;
      return { name: `${attribute}=${row.getAttribute(attribute)}`, id, top: box.top - top, bottom: box.bottom - top };
    })
    .filter((row) => row.bottom > 0 && row.top < height);
  return { shown, scrollTop: scroller.scrollTop, virtual: scroller.querySelector('.sanal-liste') !== null, height };
}

function viewState(page: Page, kind: ListKind): Promise<ViewState> {
  return page.evaluate(([{ scroller, rows }, ids]) => window.readView(scroller, rows, ids), [LISTS[kind], ROW_ID] as const);
}

/** How long after its last scroll event a list counts its reader as scrolling no more. */
const SCROLL_ENDS_MS = 150;

/** Scrolls with the mouse wheel over the list, a notch at a time, and waits for the list to come to rest. */
async function wheel(page: Page, kind: ListKind, by: number): Promise<void> {
  const box = (await page.locator(LISTS[kind].scroller).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const notch = 500 * Math.sign(by);
  for (let moved = 0; Math.abs(moved) < Math.abs(by); moved += notch) await page.mouse.wheel(0, notch);
  let last = NaN;
  for (let still = 0; still < 3; ) {
    await settle(page);
    const now = (await viewState(page, kind)).scrollTop;
    still = now === last ? still + 1 : 0;
    last = now;
  }
  // Past the moment the list stops counting the wheel as moving it.
  await page.waitForTimeout(2 * SCROLL_ENDS_MS);
}

/** When the rows change: with the list at rest, or in the task of a scroll event of the reader's wheel. */
type Moment = 'at rest' | 'as the wheel scrolls';

/**
 * Makes the change: at rest, at once; otherwise the wheel moves the list by
 * a short step and the change is made as its scroll event comes, while the
 * list still counts the reader as scrolling. Resolves with the view as it
 * stood just before the change.
 */
async function makeChange(page: Page, kind: ListKind, change: Change, moment: Moment): Promise<ViewState> {
  const list = LISTS[kind];
  if (moment === 'at rest') {
    const before = await viewState(page, kind);
    await page.evaluate((c) => window.listPage.change(c), change);
    return before;
  }
  await page.evaluate(
    ([{ scroller, rows }, ids, c]) => {
      const element = document.querySelector<HTMLElement>(scroller)!;
      window.beforeChange = new Promise((done) => {
        element.addEventListener(
          'scroll',
          () => {
            const view = window.readView(scroller, rows, ids);
            window.listPage.change(c);
            done(view);
          },
          { once: true },
        );
      });
    },
    [list, ROW_ID, change] as const,
  );
  // Towards the list's end, which brings the rows below the view nearer.
  await page.mouse.wheel(0, 40);
  return page.evaluate(() => window.beforeChange);
}

/** What is done to the rows, from the rows' ids and the places of the first and last rows in view. */
type Pick = (rows: string[], first: number, last: number, kind: ListKind) => Change;

interface Case {
  readonly what: string;
  readonly count: number;
  readonly change: Pick;
  /** Whether the list renders only the rows in view before and after the change. */
  readonly virtual: readonly [boolean, boolean];
  readonly moment: Moment;
}

const LONG = 300;
const insertAbove: Pick = (rows, first) => ({ type: 'insert', before: rows[first - 10]!, count: 3 });
const removeAbove: Pick = (rows, first) => ({ type: 'remove', ids: rows.slice(first - 12, first - 9) });
// Members into a role group above, channels into a category above, friends and direct messages
// moved up from below; messages above lose the first message of their runs.
const regroupAbove: Pick = (rows, first, last, kind) =>
  kind === 'mesajlar'
    ? { type: 'regroup', ids: [rows[first - 12]!, rows[first - 6]!], before: rows[first - 12]! }
    : { type: 'regroup', ids: rows.slice(last + 5, last + 10), before: rows[first - 10]! };
const removeBelow: Pick = (rows, _, last) => ({ type: 'remove', ids: [rows[last + 5]!] });
const removeInView: Pick = (rows, first) => ({ type: 'remove', ids: [rows[first + 2]!] });
const resizeAbove: Pick = (rows, first) => ({ type: 'resize', id: rows[first - 4]! });
const insertBelow: Pick = (rows, _, last) => ({ type: 'insert', before: rows[last + 5] ?? null, count: 3 });
const growBelow: Pick = (rows, _, last) => ({ type: 'insert', before: rows[last + 5] ?? null, count: 30 });
const growAbove: Pick = (rows, first) => ({ type: 'insert', before: rows[first - 10]!, count: 30 });
const shrinkBelow: Pick = (rows, _, last) => ({ type: 'remove', ids: rows.slice(last + 3, last + 23) });

/** The list's rows (not its headings) that make it 90 or 110 entries long. */
const SHORT: Record<ListKind, number> = { mesajlar: 90, uyeler: 80, kanallar: 80, arkadaslar: 90, dm: 90 };
const OVER: Record<ListKind, number> = { mesajlar: 110, uyeler: 100, kanallar: 100, arkadaslar: 110, dm: 110 };

function casesOf(kind: ListKind): Case[] {
  const long = (what: string, change: Pick, moment: Moment = 'at rest'): Case => ({
    what,
    count: LONG,
    change,
    virtual: [true, true],
    moment,
  });
  return [
    long('rows inserted above the view', insertAbove),
    long('rows removed above the view', removeAbove),
    long('rows regrouped into a heading above the view', regroupAbove),
    long('a row removed below the view', removeBelow),
    long('a row removed in the view', removeInView),
    // Direct-message rows have one height only.
    ...(kind === 'dm' ? [] : [long('a row above the view resized', resizeAbove)]),
    long('rows inserted below the view', insertBelow),
    // While the reader scrolls, rows that come are measured only once the browser has laid them out.
    long('rows inserted above the view', insertAbove, 'as the wheel scrolls'),
    long('rows inserted below the view', insertBelow, 'as the wheel scrolls'),
    { what: 'the list growing long by rows below the view', count: SHORT[kind], change: growBelow, virtual: [false, true], moment: 'at rest' },
    { what: 'the list growing long by rows above the view', count: SHORT[kind], change: growAbove, virtual: [false, true], moment: 'at rest' },
    {
      what: 'the list growing short by rows removed below the view',
      count: OVER[kind],
      change: shrinkBelow,
      virtual: [true, false],
      moment: 'at rest',
    },
  ];
}

/** The lists whose rows the density sizes (the first test below holds which these are). */
const DENSITY_SIZES: readonly ListKind[] = ['mesajlar'];

// Themes change colours only (the first test below holds that too): every list
// runs in one theme and the density it does not depend on, the message list in
// each density.
const APPEARANCES = [
  { tema: 'bataklik', yogunluk: 'rahat', kinds: Object.keys(LISTS) as ListKind[] },
  { tema: 'acik', yogunluk: 'siki', kinds: DENSITY_SIZES },
];

interface Appearance {
  readonly tema: string;
  readonly yogunluk: string;
}

async function open(page: Page, url: string, appearance: Appearance, kind: ListKind, count: number): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.addInitScript(`window.readView = ${readView.toString()};`);
  await page.goto(`${url}?tema=${appearance.tema}&yogunluk=${appearance.yogunluk}`);
  await show(page, kind, count);
}

/** Shows `count` rows in the list of `kind` instead of the list shown. */
async function show(page: Page, kind: ListKind, count: number): Promise<void> {
  await page.evaluate(([k, n]) => window.listPage.show(k, n), [kind, count] as const);
  await expect(page.locator(LISTS[kind].scroller)).toBeVisible();
  await settle(page);
}

/** Each row's height in the list of `kind`, headings included, in list order. */
function rowHeights(page: Page, kind: ListKind): Promise<number[]> {
  return page.evaluate(
    ({ scroller, rows }) =>
      Array.from(document.querySelector(scroller)!.querySelectorAll(rows)).map((row) => row.getBoundingClientRect().height),
    LISTS[kind],
  );
}

test('the themes size no row, the density only the message rows', async ({ page, listPageUrl }) => {
  const sizes = new Map<string, number[]>();
  for (const yogunluk of ['rahat', 'siki']) {
    for (const tema of ['bataklik', 'gece', 'acik']) {
      await open(page, listPageUrl, { tema, yogunluk }, 'mesajlar', 40);
      for (const kind of Object.keys(LISTS) as ListKind[]) {
        await show(page, kind, 40);
        sizes.set(`${kind} ${tema} ${yogunluk}`, await rowHeights(page, kind));
      }
    }
  }
  for (const kind of Object.keys(LISTS) as ListKind[]) {
    const cozy = sizes.get(`${kind} bataklik rahat`)!;
    expect(cozy.length, kind).toBeGreaterThan(20);
    for (const tema of ['bataklik', 'gece', 'acik']) {
      expect(sizes.get(`${kind} ${tema} rahat`), `${kind} in ${tema}`).toEqual(cozy);
      const compact = sizes.get(`${kind} ${tema} siki`);
      if (DENSITY_SIZES.includes(kind)) {
        expect(compact, `${kind} in ${tema}, compact`).toEqual(sizes.get(`${kind} bataklik siki`));
        expect(compact, `${kind} in ${tema}, compact`).not.toEqual(cozy);
      } else {
        expect(compact, `${kind} in ${tema}, compact`).toEqual(cozy);
      }
    }
  }
});

for (const appearance of APPEARANCES) {
  for (const kind of appearance.kinds) {
    test.describe(`the ${kind} list (${appearance.tema}, ${appearance.yogunluk})`, () => {
      for (const { what, count, change, virtual, moment } of casesOf(kind)) {
        test(`keeps the first row in view in place: ${what}, ${moment}`, async ({ page, listPageUrl }) => {
          await open(page, listPageUrl, appearance, kind, count);
          // Into the middle of the list, from its newest row upwards in the message list.
          await wheel(page, kind, LISTS[kind].bottomUp ? -1500 : 1500);
          const rested = await viewState(page, kind);
          expect(rested.virtual).toBe(virtual[0]);
          const rows = await page.evaluate(() => window.listPage.rows());
          const ids = rested.shown.flatMap((row) => (row.id === null ? [] : [row.id]));
          const first = rows.indexOf(ids[0]!);
          const last = rows.indexOf(ids[ids.length - 1]!);
          expect(first).toBeGreaterThan(12);

          const before = await makeChange(page, kind, change(rows, first, last, kind), moment);
          const reading = before.shown.find((row) => row.top >= 0)!;
          await settle(page);
          const after = await viewState(page, kind);
          expect(after.virtual).toBe(virtual[1]);
          const now = after.shown.find((row) => row.name === reading.name);
          expect(now, `${reading.name} is still in view`).toBeDefined();
          expect(Math.abs(now!.top - reading.top), `${reading.name} moved from ${reading.top} to ${now!.top}`).toBeLessThan(1);
        });
      }
    });
  }

  test(`the message list stays at its newest message as messages come, short and long (${appearance.tema}, ${appearance.yogunluk})`, async ({
    page,
    listPageUrl,
  }) => {
    for (const count of [40, SHORT.mesajlar, LONG]) {
      await open(page, listPageUrl, appearance, 'mesajlar', count);
      for (let round = 0; round < 3; round += 1) {
        await page.evaluate(() => window.listPage.change({ type: 'insert', before: null, count: 4 }));
        await settle(page);
        const newest = await page.evaluate(() => {
          const rows = window.listPage.rows();
          const scroller = document.querySelector<HTMLElement>('[data-yuva="sohbet"] .mesaj-kaydirici')!;
          const row = scroller.querySelector(`[data-mesaj-id="${rows[rows.length - 1]}"]`)!;
          return scroller.getBoundingClientRect().bottom - row.getBoundingClientRect().bottom;
        });
        // The newest row's bottom stands at the view's bottom (the scroller's own padding apart).
        expect(Math.abs(newest), `${count} messages, round ${round}`).toBeLessThan(1);
      }
    }
  });
}
