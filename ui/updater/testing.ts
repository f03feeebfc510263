// Shared pieces of the updater's tests.
import { vi } from 'vitest';
import type { UpdateHandle } from '../platform';
import type { FakeBridge } from '../platform/fake-bridge';

export const UPDATE: UpdateHandle = {
  id: 7,
  currentVersion: '1.1.22',
  version: '1.2.0',
  date: '2026-12-01T10:00:00Z',
  body: 'notlar',
  rawJson: null,
};

/** The two steps of installing a waiting update that can fail, with a failure text each. */
export const INSTALL_FAILURES = [
  ['install', 'dosya yazilamadi'],
  ['restart', 'yeniden baslatilamadi'],
] as const;

/** Makes the next run of that step reject with the text. */
export function failOnce(fake: FakeBridge, step: (typeof INSTALL_FAILURES)[number][0], text: string): void {
  if (step === 'install') vi.spyOn(fake.updater, 'install').mockRejectedValueOnce(text);
  else vi.spyOn(fake, 'restart').mockRejectedValueOnce(text);
}
