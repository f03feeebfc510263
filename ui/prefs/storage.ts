// Guarded access to the webview's local storage. Storage may be disabled,
// full or throw in private modes; a failed read behaves as a missing key and
// a failed write is dropped, so no preference accessor ever throws.

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Unwritable storage: the change lasts until the page reloads.
  }
}
