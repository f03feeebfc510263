// Loads one of the server lists when its page mounts and again on request.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../core/errors';
import { t } from '../../texts';
import { MalformedList } from './lists';

export interface ServerList<T> {
  /** Null until the first successful answer. */
  readonly items: readonly T[] | null;
  /** The last failure's text, cleared by the next success. */
  readonly error: string | null;
  readonly reload: () => void;
}

/** A failure as the page shows it; an answer the interface cannot read is the core's fault. */
function failureText(error: unknown): string {
  if (error instanceof SyntaxError || error instanceof MalformedList) {
    console.error('Liste okunamadi:', error);
    return t('coreBilinmeyenHata');
  }
  return errorText(error);
}

export function useServerList<T>(load: () => Promise<unknown>, read: (answer: unknown) => T[]): ServerList<T> {
  const [items, setItems] = useState<readonly T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(false);
  // Only the newest request's answer counts, so a slow first load cannot
  // overwrite the list fetched after an action.
  const latest = useRef(0);
  const started = useRef(false);
  const calls = useRef({ load, read });
  calls.current = { load, read };

  const reload = useCallback(() => {
    const n = ++latest.current;
    Promise.resolve()
      .then(() => calls.current.load())
      .then((answer) => calls.current.read(answer))
      .then(
        (list) => {
          if (!mounted.current || n !== latest.current) return;
          setItems(list);
          setError(null);
        },
        (err: unknown) => {
          if (!mounted.current || n !== latest.current) return;
          setError(failureText(err));
        },
      );
  }, []);

  useEffect(() => {
    mounted.current = true;
    // One load per mount, also when effects run twice in development.
    if (!started.current) {
      started.current = true;
      reload();
    }
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  return { items, error, reload };
}
