import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../dialogs/test-envelopes';
import { installBridge, type DownloadEvent, type UpdateHandle } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { failOnce, INSTALL_FAILURES, UPDATE } from './testing';
import { CHECK_INTERVAL_MS, createUpdaterFlow, percentOf, type UpdaterState } from './updater';

const FAILED = 'Güncelleme denetimi başarısız:';

let fake: FakeBridge;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge().answer('magaza_paketi', false);
  installBridge(fake);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  installBridge(null);
});

/** Lets every settled promise run its continuations. */
const flush = () => vi.advanceTimersByTimeAsync(0);
const hours = (n: number) => vi.advanceTimersByTimeAsync(n * 60 * 60 * 1000);

const started_ = (contentLength: number | null): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const progress = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const FINISHED: DownloadEvent = { event: 'Finished' };

const log = () => fake.updaterScript.log;
const checks = () => log().filter((entry) => entry === 'check').length;

/** A started flow with every state it went through. */
async function started() {
  const flow = createUpdaterFlow();
  const states: UpdaterState[] = [];
  flow.subscribe((state) => states.push(state));
  await flow.start();
  await flush();
  return { flow, states };
}

async function restore(seste: boolean) {
  fake.emit('pencere-geri-geldi', { seste });
  await flush();
}

/** A flow that downloaded UPDATE in the background and shows the banner. */
async function withPending() {
  const run = await started();
  fake.updaterScript.offer = UPDATE;
  await hours(6);
  expect(run.flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
  log().length = 0;
  run.states.length = 0;
  return run;
}

describe('start-up', () => {
  it('a store package never checks, never ticks and ignores restores', async () => {
    fake.answer('magaza_paketi', true);
    fake.updaterScript.offer = UPDATE;
    const { states } = await started();
    expect(fake.listenerCount('pencere-geri-geldi')).toBe(0);
    await restore(false);
    await restore(true);
    await hours(13);
    expect(log()).toEqual([]);
    expect(states).toEqual([{ tur: 'yok' }]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a failing store probe counts as no store package', async () => {
    fake.reject('magaza_paketi', 'komut yok');
    await started();
    expect(log()).toEqual(['check']);
    expect(fake.listenerCount('pencere-geri-geldi')).toBe(1);
  });

  it('without a release it checks once at start and again every 6 hours', async () => {
    const { states } = await started();
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    await hours(12);
    expect(log()).toEqual(['check', 'check', 'check', 'check']);
    expect(states).toEqual([{ tur: 'yok' }]);
    expect(fake.restarts).toBe(0);
  });

  it('the 6-hour timer starts only when the first check has ended', async () => {
    const gate = deferred<UpdateHandle | null>();
    vi.spyOn(fake.updater, 'check').mockImplementationOnce(() => gate.promise);
    const { flow } = await started();
    await hours(7);
    expect(fake.updater.check).toHaveBeenCalledTimes(1);
    gate.resolve(null);
    await flush();
    await hours(6);
    expect(fake.updater.check).toHaveBeenCalledTimes(2);
    expect(flow.current()).toEqual({ tur: 'yok' });
  });

  it('a release at start is installed at once with the overlay at 0 and the program restarts', async () => {
    fake.updaterScript.offer = UPDATE;
    fake.updaterScript.events = [started_(1000), progress(420), progress(580), FINISHED];
    const { states } = await started();
    expect(log()).toEqual(['check', 'downloadAndInstall 1.2.0']);
    expect(fake.restarts).toBe(1);
    expect(states.map((s) => (s.tur === 'kuruluyor' ? s.yuzde : s.tur))).toEqual(['yok', 0, 0, 42, 100, 100]);
    expect(states.every((s) => s.tur !== 'hazir')).toBe(true);
    expect(states[1]).toEqual({ tur: 'kuruluyor', surum: '1.2.0', yuzde: 0 });
  });

  it.each<[string, DownloadEvent[], (number | null)[]]>([
    ['size unknown', [started_(null), progress(10), FINISHED], [0, null, null, null]],
    ['size absent', [{ event: 'Started', data: {} }, FINISHED], [0, null, null]],
    ['progress before the size', [progress(5), started_(10)], [0, null, 50]],
    ['thirds round to the nearest', [started_(3), progress(1), progress(1)], [0, 0, 33, 67]],
    ['more bytes than announced stay at 100', [started_(100), progress(150)], [0, 0, 100]],
  ])('progress: %s', async (_, events, percents) => {
    fake.updaterScript.offer = UPDATE;
    fake.updaterScript.events = events;
    const { states } = await started();
    expect(states.slice(1).map((s) => (s.tur === 'kuruluyor' ? s.yuzde : s.tur))).toEqual(percents);
  });

  it.each([
    ['the check', 'check', 'imza dogrulanamadi'],
    ['the download and install', 'downloadAndInstall', 'indirme kesildi'],
  ] as const)('%s failing writes the warning, shows nothing and keeps the timer', async (_, operation, text) => {
    fake.updaterScript.offer = UPDATE;
    vi.spyOn(fake.updater, operation).mockRejectedValueOnce(text);
    const { flow, states } = await started();
    expect(warn).toHaveBeenCalledWith(FAILED, text);
    expect(flow.current()).toEqual({ tur: 'yok' });
    expect(states.at(-1)).toEqual({ tur: 'yok' });
    expect(fake.restarts).toBe(0);
    fake.updaterScript.offer = null;
    const before = log().length;
    await hours(6);
    expect(log().slice(before)).toEqual(['check']);
  });

  it('a failing restart after the install falls back and frees the updater', async () => {
    fake.updaterScript.offer = UPDATE;
    vi.spyOn(fake, 'restart').mockRejectedValueOnce('yeniden baslatilamadi');
    const { flow } = await started();
    expect(warn).toHaveBeenCalledWith(FAILED, 'yeniden baslatilamadi');
    expect(flow.current()).toEqual({ tur: 'yok' });
    // Not stuck busy: the next restore checks again.
    await restore(false);
    expect(log()).toEqual(['check', 'downloadAndInstall 1.2.0', 'check', 'downloadAndInstall 1.2.0']);
    expect(fake.restart).toHaveBeenCalledTimes(2);
  });

  it('start runs only once', async () => {
    const { flow } = await started();
    await flow.start();
    await flush();
    expect(fake.callsOf('magaza_paketi')).toHaveLength(1);
    expect(checks()).toBe(1);
    expect(fake.listenerCount('pencere-geri-geldi')).toBe(1);
  });
});

describe('background check', () => {
  it('downloads without progress, keeps the update and shows the banner', async () => {
    const download = vi.spyOn(fake.updater, 'download');
    const { states } = await withPending();
    expect(download).toHaveBeenCalledWith(UPDATE);
    expect(states).toEqual([]);
    expect(fake.restarts).toBe(0);
    expect(fake.updaterScript.log).toEqual([]);
  });

  it('a tick while an update waits does not check again', async () => {
    const { flow } = await withPending();
    await hours(18);
    expect(log()).toEqual([]);
    expect(flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
  });

  it.each([
    ['check', 'sunucuya ulasilamadi'],
    ['download', 'boyut tutmuyor'],
  ] as const)('a failing %s only writes the warning; the next tick tries again', async (operation, text) => {
    const { flow, states } = await started();
    fake.updaterScript.offer = UPDATE;
    vi.spyOn(fake.updater, operation).mockRejectedValueOnce(text);
    await hours(6);
    expect(warn).toHaveBeenCalledWith(FAILED, text);
    expect(states).toEqual([{ tur: 'yok' }]);
    await hours(6);
    expect(flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
  });
});

describe('restore from the tray', () => {
  it.each([
    // pending, in voice, offer, updater calls, restarts, final state
    [true, true, UPDATE, [], 0, 'hazir'],
    [true, false, UPDATE, ['install 1.2.0'], 1, 'kuruluyor'],
    [false, true, UPDATE, ['check', 'download 1.2.0'], 0, 'hazir'],
    [false, false, UPDATE, ['check', 'downloadAndInstall 1.2.0'], 1, 'kuruluyor'],
    [false, true, null, ['check'], 0, 'yok'],
    [false, false, null, ['check'], 0, 'yok'],
  ] as const)('pending %s, in voice %s', async (pending, seste, offer, calls, restarts, tur) => {
    const { flow } = pending ? await withPending() : await started();
    log().length = 0;
    fake.updaterScript.offer = offer;
    await restore(seste);
    expect(log()).toEqual(calls);
    expect(fake.restarts).toBe(restarts);
    expect(flow.current().tur).toBe(tur);
  });

  it('installing the waiting update shows the overlay at 100', async () => {
    const { states } = await withPending();
    await restore(false);
    expect(states).toEqual([{ tur: 'kuruluyor', surum: '1.2.0', yuzde: 100 }]);
  });

  it('a payload without seste counts as outside voice', async () => {
    await withPending();
    fake.emit('pencere-geri-geldi', null);
    await flush();
    expect(log()).toEqual(['install 1.2.0']);
  });

  it('a failing install of the waiting update warns and brings the banner back', async () => {
    const { flow } = await withPending();
    vi.spyOn(fake.updater, 'install').mockRejectedValueOnce('dosya yazilamadi');
    await restore(false);
    expect(warn).toHaveBeenCalledWith(FAILED, 'dosya yazilamadi');
    expect(flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
    expect(fake.restarts).toBe(0);
  });

  it('a failing check outside voice warns and shows nothing', async () => {
    const { flow } = await started();
    fake.updaterScript.fail = 'imza dogrulanamadi';
    await restore(false);
    expect(warn).toHaveBeenCalledWith(FAILED, 'imza dogrulanamadi');
    expect(flow.current()).toEqual({ tur: 'yok' });
  });

  it('a failing install at once falls back to nothing', async () => {
    const { flow, states } = await started();
    fake.updaterScript.offer = UPDATE;
    vi.spyOn(fake.updater, 'downloadAndInstall').mockRejectedValueOnce('kurulum reddedildi');
    await restore(false);
    expect(warn).toHaveBeenCalledWith(FAILED, 'kurulum reddedildi');
    expect(states.slice(1)).toEqual([{ tur: 'kuruluyor', surum: '1.2.0', yuzde: 0 }, { tur: 'yok' }]);
    expect(flow.current()).toEqual({ tur: 'yok' });
  });
});

describe('install from the banner', () => {
  it('installs the downloaded update, then restarts', async () => {
    const install = vi.spyOn(fake.updater, 'install');
    const { flow, states } = await withPending();
    await flow.installPending();
    expect(install).toHaveBeenCalledWith(UPDATE);
    expect(log()).toEqual(['install 1.2.0']);
    expect(fake.restarts).toBe(1);
    expect(states).toEqual([{ tur: 'kuruluyor', surum: '1.2.0', yuzde: 100 }]);
  });

  it.each(INSTALL_FAILURES)('a failing %s rejects with its text and brings the banner back', async (step, text) => {
    const { flow } = await withPending();
    failOnce(fake, step, text);
    await expect(flow.installPending()).rejects.toBe(text);
    expect(flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
    // The update still waits: a second press installs it.
    log().length = 0;
    await flow.installPending();
    expect(log()).toEqual(['install 1.2.0']);
  });

  it('does nothing without a waiting update', async () => {
    const { flow, states } = await started();
    await flow.installPending();
    expect(log()).toEqual(['check']);
    expect(states).toEqual([{ tur: 'yok' }]);
  });
});

describe('one operation at a time', () => {
  it('restores during the first check are skipped, not queued', async () => {
    const gate = deferred<UpdateHandle | null>();
    vi.spyOn(fake.updater, 'check').mockImplementationOnce(() => gate.promise);
    await started();
    await restore(false);
    await restore(true);
    gate.resolve(null);
    await flush();
    expect(fake.updater.check).toHaveBeenCalledTimes(1);
  });

  it('ticks and restores during a background download are skipped', async () => {
    const { flow } = await started();
    fake.updaterScript.offer = UPDATE;
    const gate = deferred<void>();
    vi.spyOn(fake.updater, 'download').mockImplementationOnce(() => gate.promise);
    await hours(6);
    await restore(true);
    await restore(false);
    await hours(6);
    expect(log()).toEqual(['check', 'check']);
    gate.resolve();
    await flush();
    expect(flow.current()).toEqual({ tur: 'hazir', surum: '1.2.0' });
    expect(log()).toEqual(['check', 'check']);
    expect(fake.restarts).toBe(0);
  });

  it('a second press or a restore during the install does not install twice', async () => {
    const { flow } = await withPending();
    const gate = deferred<void>();
    vi.spyOn(fake.updater, 'install').mockImplementationOnce(() => gate.promise);
    const first = flow.installPending();
    await flow.installPending();
    await restore(false);
    gate.resolve();
    await first;
    expect(fake.updater.install).toHaveBeenCalledTimes(1);
    expect(fake.restarts).toBe(1);
  });
});

describe('observers', () => {
  it('get the current state at once and nothing after unsubscribing', async () => {
    const { flow } = await withPending();
    const seen: UpdaterState[] = [];
    const stop = flow.subscribe((state) => seen.push(state));
    expect(seen).toEqual([{ tur: 'hazir', surum: '1.2.0' }]);
    stop();
    await flow.installPending();
    expect(seen).toHaveLength(1);
  });
});

describe('percentOf', () => {
  it.each([
    [0, 0, null],
    [5, 0, null],
    [0, 10, 0],
    [1, 200, 1],
    [1, 201, 0],
    [199, 200, 100],
    [300, 200, 100],
  ])('%i of %i is %s', (received, total, percent) => {
    expect(percentOf(received, total)).toBe(percent);
  });
});
