// Pieces shared by the server settings pages.
import { Fragment, useCallback, useEffect, useRef, type ReactNode, type RefObject } from 'react';
import type { ServerItem, StateMirror } from '../../codec';
import type { Raster } from '../../cropper';
import { useFocusAfterRemoval } from '../../controls/useFocusAfterRemoval';
import { isolated, t } from '../../texts';

export interface ServerPageProps {
  readonly snapshot: Pick<StateMirror, 'homeActive' | 'servers' | 'roles'>;
  /** Closes the settings overlay (after the server is deleted); the layout engine's close by default. */
  readonly closeOverlay?: () => void;
  /** Decoding and canvases for the icon cropper (the browser's by default). */
  readonly raster?: Raster;
}

/** The server the settings are about: the active one, none on the home view. */
export function activeServer(snapshot: Pick<StateMirror, 'homeActive' | 'servers'>): ServerItem | null {
  if (snapshot.homeActive) return null;
  return snapshot.servers.find((s) => s.isActive) ?? null;
}

/** False once the component has gone, so late answers change nothing. */
export function useMounted(): () => boolean {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}

/**
 * A row's second line: the parts that have a value, joined by " · ". Each part
 * is isolated, so that direction controls in one (a reason, a name) cannot
 * reorder the others, such as the time after it.
 */
export function MetaLine({ parts }: { readonly parts: readonly string[] }) {
  const shown = parts.filter((p) => p !== '');
  if (shown.length === 0) return null;
  return (
    <span className="sunucu-liste-alti">
      {shown.map((part, index) => (
        <Fragment key={index}>
          {index > 0 && ' · '}
          <bdi>{isolated(part)}</bdi>
        </Fragment>
      ))}
    </span>
  );
}

/**
 * A page's list rows (`rowSelector`) give the focus on when the focused one goes
 * away; the page's note takes it when no row is left.
 */
export function useListFocus(page: RefObject<HTMLElement>, rowSelector: string): void {
  useFocusAfterRemoval(page, rowSelector, () => page.current?.querySelector<HTMLElement>('.sunucu-ayar-bilgi') ?? null);
}

export function ErrorLine({ text }: { readonly text: string | null }) {
  if (text === null) return null;
  return (
    <p className="sunucu-ayar-hata" role="alert">
      {text}
    </p>
  );
}

/** A fetched list: the error above it, the loading text until the first answer, the empty text. */
export function ListFrame<T>(props: {
  readonly items: readonly T[] | null;
  readonly error: string | null;
  readonly empty: string;
  readonly children: (items: readonly T[]) => ReactNode;
}) {
  const { items, error, empty } = props;
  return (
    <>
      <ErrorLine text={error} />
      {items === null ? (
        <p className="sunucu-ayar-bilgi">{t('listeYukleniyor')}</p>
      ) : items.length === 0 ? (
        <p className="sunucu-ayar-bilgi">{empty}</p>
      ) : (
        <ul className="sunucu-ayar-liste">{props.children(items)}</ul>
      )}
    </>
  );
}
