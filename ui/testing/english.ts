// Texts are picked when the text module loads, so English tests switch the
// language preference and load every module afresh.
import { afterEach, beforeEach, vi } from 'vitest';
import type { FakeBridge } from '../platform/fake-bridge';

export type EnglishBridge = { fake: FakeBridge; uninstall: () => void };

/**
 * Sets the language to English, resets the module registry and installs a
 * fresh fake bridge. Modules imported by the test after this see English.
 */
export async function reloadInEnglish(): Promise<EnglishBridge> {
  window.localStorage.setItem('pelmaris-dil', 'en');
  vi.resetModules();
  const platform = await import('../platform');
  const { FakeBridge } = await import('../platform/fake-bridge');
  const fake = new FakeBridge();
  platform.installBridge(fake);
  return { fake, uninstall: () => platform.installBridge(null) };
}

/**
 * Runs every test of the file in English: before each test the modules are
 * loaded afresh through `load`, after it the bridge is removed. The returned
 * object is filled in before each test.
 */
export function loadInEnglish<T extends object>(load: (fake: FakeBridge) => Promise<T>): T & EnglishBridge {
  const loaded = {} as T & EnglishBridge;
  beforeEach(async () => {
    const english = await reloadInEnglish();
    Object.assign(loaded, english, await load(english.fake));
  });
  afterEach(() => loaded.uninstall());
  return loaded;
}
