import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../core/errors';

/**
 * The busy state of a dialog's action: `run` starts the action unless one is
 * already under way, clears the error, and on success calls `onSuccess`; a
 * failure shows its translated text. Nothing happens after the dialog unmounts.
 */
export function useBusyAction(onSuccess: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(false);
  const success = useRef(onSuccess);
  success.current = onSuccess;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback((action: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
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
          setError(errorText(err));
          setBusy(false);
        },
      );
  }, []);

  return { busy, error, run, setError };
}
