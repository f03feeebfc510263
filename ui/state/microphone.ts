// The microphone strip's state: the voice engine reports each failure to open
// the microphone; the user may dismiss the strip until the next report.
import { useSyncExternalStore } from 'react';

let failures = 0;
let dismissedAt = 0;
const listeners = new Set<() => void>();

function notify() {
  listeners.forEach((listener) => listener());
}

/** Called by the voice engine whenever the microphone could not be opened. */
export function reportMicrophoneFailure(): void {
  failures++;
  notify();
}

let unavailable = false;

/**
 * Follows the voice engine's microphone-unavailable flag: becoming unavailable
 * is a new report; the microphone opening again hides the strip.
 */
export function setMicrophoneUnavailable(value: boolean): void {
  if (value === unavailable) return;
  unavailable = value;
  if (value) failures++;
  else dismissedAt = failures;
  notify();
}

export function dismissMicrophoneStrip(): void {
  dismissedAt = failures;
  notify();
}

function shown(): boolean {
  return failures > dismissedAt;
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useMicrophoneStripShown(): boolean {
  return useSyncExternalStore(subscribe, shown, shown);
}

export function resetMicrophoneStripForTests(): void {
  failures = 0;
  dismissedAt = 0;
  unavailable = false;
  notify();
}
