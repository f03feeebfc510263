import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../core/errors';

/**
 * The busy state of a dialog's action: `run` starts the action unless one is
 * already under way, clears the error, and on success calls `onSuccess`; a
 * failure shows its translated text. Nothing happens after the dialog unmounts.
 * The controls are disabled while the action runs, which takes the focus off the
 * pressed button; after a failure it goes back there, so the keyboard user is not
 * left on the page body.
 */
export function useBusyAction(onSuccess: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(false);
  const success = useRef(onSuccess);
  success.current = onSuccess;
  const focusAfterFailure = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const target = focusAfterFailure.current;
    if (busy || target === null) return;
    focusAfterFailure.current = null;
    const focused = document.activeElement;
    if (target.isConnected && (focused === null || focused === document.body)) target.focus();
  }, [busy]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback((action: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    focusAfterFailure.current = null;
    const pressed = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setBusy(true);
    setError(null);
    Promise.resolve()
      .then(action)
      .then(
        () => {
          running.current = false;
          if (!mounted.current) return;
          setBusy(false);
          success.current();
        },
        (err: unknown) => {
          running.current = false;
          if (!mounted.current) return;
          focusAfterFailure.current = pressed;
          setError(errorText(err));
          setBusy(false);
        },
      );
  }, []);

  return { busy, error, run, setError };
}
