// Time-driven parts of the column: the core's short-lived warnings and the
// user's own time-out, which must end on screen without a new snapshot.
import { useEffect, useState } from 'react';
import { t } from '../texts';
import { timeoutRecheckDelay, WARNING_SHOWN_MS, warningIsFresh, warningTextKey } from './rules';

/** The warning text on display, or null. */
export function useWarning(code: string, atMs: number): string | null {
  const [shown, setShown] = useState<{ readonly text: string } | null>(null);

  useEffect(() => {
    if (!warningIsFresh(code, atMs, Date.now())) return;
    // A new object each time, so a repeat of the same text restarts its own 5 s.
    setShown({ text: t(warningTextKey(code)) });
  }, [code, atMs]);

  useEffect(() => {
    if (!shown) return undefined;
    const timer = window.setTimeout(() => setShown(null), WARNING_SHOWN_MS);
    return () => window.clearTimeout(timer);
  }, [shown]);

  return shown?.text ?? null;
}

/** Whether the time-out end lies in the future; looked at again once it has passed. */
export function useTimedOut(untilMs: number): boolean {
  const [tick, setTick] = useState(0);
  const timedOut = untilMs > Date.now();

  useEffect(() => {
    if (!timedOut) return undefined;
    const timer = window.setTimeout(() => setTick((n) => n + 1), timeoutRecheckDelay(untilMs, Date.now()));
    return () => window.clearTimeout(timer);
    // tick: a capped timer that fires early sets the next one.
  }, [untilMs, timedOut, tick]);

  return timedOut;
}
