// When to look for a release, when to install it and when to restart. A release
// found at start is installed at once; later ones are downloaded in the
// background and offered in a banner; a restore of the window from the tray is a
// moment to install unless the user is in a voice room.
import { magazaPaketi } from '../core/direct';
import { bridge as currentBridge, type Bridge, type JsonValue, type UpdateHandle } from '../platform';

export type UpdaterState =
  | { readonly tur: 'yok' }
  | { readonly tur: 'kuruluyor'; readonly surum: string; readonly yuzde: number | null }
  | { readonly tur: 'hazir'; readonly surum: string };

export type UpdaterObserver = (state: UpdaterState) => void;

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

export const RESTORE_EVENT = 'pencere-geri-geldi';

const CHECK_FAILED = 'Güncelleme denetimi başarısız:';

const NOTHING: UpdaterState = { tur: 'yok' };

export interface UpdaterDeps {
  /** The bridge, looked up at each use (tests install a fake). */
  readonly bridge?: () => Bridge;
  /** Whether the program runs as a packaged store application. */
  readonly isStorePackage?: () => Promise<boolean>;
}

export interface UpdaterFlow {
  /** Runs once when the interface loads; later calls do nothing. */
  start(): Promise<void>;
  /** The observer gets the current state at once, then every later one. */
  subscribe(observer: UpdaterObserver): () => void;
  current(): UpdaterState;
  /**
   * Installs the downloaded update and restarts. On failure the state falls
   * back and the promise rejects with the failure, for the caller to show.
   */
  installPending(): Promise<void>;
}

/** Whole percent of the download, at most 100; null while the size is unknown. */
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.round((received / total) * 100));
}

export function createUpdaterFlow(deps: UpdaterDeps = {}): UpdaterFlow {
  const host = deps.bridge ?? currentBridge;
  const isStorePackage = deps.isStorePackage ?? magazaPaketi;

  let state: UpdaterState = NOTHING;
  const observers = new Set<UpdaterObserver>();
  // One check, download or install at a time; a tick or restore meanwhile is skipped.
  let busy = false;
  let pending: UpdateHandle | null = null;
  let started = false;

  function setState(next: UpdaterState): void {
    state = next;
    observers.forEach((observer) => observer(next));
  }

  // Back to the banner when an update still waits, else nothing.
  function fallBack(): void {
    setState(pending ? { tur: 'hazir', surum: pending.version } : NOTHING);
  }

  function warn(error: unknown): void {
    console.warn(CHECK_FAILED, error);
  }

  function failed(error: unknown): void {
    warn(error);
    fallBack();
  }

  // Callers test `busy` first; it is set before the first await, so nothing can
  // slip in between, and it is cleared whatever the task did.
  async function exclusive(task: () => Promise<void>): Promise<void> {
    busy = true;
    try {
      await task();
    } finally {
      busy = false;
    }
  }

  async function installNow(update: UpdateHandle): Promise<void> {
    const surum = update.version;
    let total = 0;
    let received = 0;
    setState({ tur: 'kuruluyor', surum, yuzde: 0 });
    await host().updater.downloadAndInstall(update, (report) => {
      if (report.event === 'Started') total = report.data.contentLength ?? 0;
      else if (report.event === 'Progress') received += report.data.chunkLength ?? 0;
      setState({ tur: 'kuruluyor', surum, yuzde: percentOf(received, total) });
    });
    await host().restart();
  }

  async function checkAndInstall(): Promise<void> {
    const update = await host().updater.check();
    if (update) await installNow(update);
  }

  function backgroundCheck(): Promise<void> {
    if (busy || pending) return Promise.resolve();
    return exclusive(async () => {
      const update = await host().updater.check();
      if (!update) return;
      await host().updater.download(update);
      pending = update;
      setState({ tur: 'hazir', surum: update.version });
    });
  }

  function installPending(): Promise<void> {
    const update = pending;
    if (!update || busy) return Promise.resolve();
    return exclusive(async () => {
      setState({ tur: 'kuruluyor', surum: update.version, yuzde: 100 });
      await host().updater.install(update);
      await host().restart();
    }).catch((error: unknown) => {
      fallBack();
      throw error;
    });
  }

  function onRestore(payload: JsonValue): void {
    if (busy) return;
    const inVoice = typeof payload === 'object' && payload !== null && (payload as { seste?: unknown }).seste === true;
    if (pending) {
      if (!inVoice) installPending().catch(warn);
      return;
    }
    const run = inVoice ? backgroundCheck() : exclusive(checkAndInstall);
    run.catch(failed);
  }

  async function start(): Promise<void> {
    if (started) return;
    started = true;
    const store = await isStorePackage().catch(() => false);
    if (store) return;

    void exclusive(checkAndInstall)
      .catch(failed)
      .finally(() => {
        setInterval(() => {
          backgroundCheck().catch(warn);
        }, CHECK_INTERVAL_MS);
      });

    try {
      await host().listen(RESTORE_EVENT, onRestore);
    } catch (error) {
      console.warn('Pencere olayı dinlenemedi:', error);
    }
  }

  return {
    start,
    subscribe(observer) {
      observers.add(observer);
      observer(state);
      return () => {
        observers.delete(observer);
      };
    },
    current: () => state,
    installPending,
  };
}

/** The page's one updater. */
export const updaterFlow: UpdaterFlow = createUpdaterFlow();

/** Starts the page's updater in the background. */
export function startUpdater(): void {
  void updaterFlow.start();
}
