// Build-time settings of the interface.
import { hostMeta, SERVER_URL_META, WEB_HOST_META } from './platform/web-host-bridge';

export const PRODUCT_NAME = 'Pelmaris';

// The chat service's base URL. The user cannot change it and it is never
// stored; a build may set VITE_PELMARIS_SUNUCU to point at another service.
export const DEFAULT_BASE_URL: string =
  (import.meta.env.VITE_PELMARIS_SUNUCU as string | undefined) || 'https://pelmaris.app';

const BASE_URL_FORM = /^https?:\/\/[^/?#\s]+$/;

type PageSource = { readonly document: Pick<Document, 'querySelector'>; readonly __PELMARIS_BRIDGE__?: Window['__PELMARIS_BRIDGE__'] };

/**
 * The server base URL the interface sends with its commands. Only a host may
 * name another one: the desktop program through its injected bridge (its
 * `--server-url` option), or the web test host through its `pelmaris-sunucu`
 * meta element, so tests can point the core at the test chat server. The
 * page's own URL never chooses it.
 */
export function serverBaseUrl(page: PageSource = window): string {
  const injected = page.__PELMARIS_BRIDGE__;
  if (injected) {
    const chosen = injected.serverUrl;
    return typeof chosen === 'string' && BASE_URL_FORM.test(chosen) ? chosen : DEFAULT_BASE_URL;
  }
  if (hostMeta(page.document, WEB_HOST_META) !== null) {
    const override = hostMeta(page.document, SERVER_URL_META);
    if (override && BASE_URL_FORM.test(override)) return override;
  }
  return DEFAULT_BASE_URL;
}
