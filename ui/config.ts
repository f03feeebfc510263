// Build-time settings of the interface.
import { hostMeta, SERVER_URL_META, WEB_HOST_META } from './platform/web-host-bridge';

export const PRODUCT_NAME = 'Pelmaris';

// The chat service's base URL. The user cannot change it and it is never
// stored; a build may set VITE_PELMARIS_SUNUCU to point at another service.
export const DEFAULT_BASE_URL: string =
  (import.meta.env.VITE_PELMARIS_SUNUCU as string | undefined) || 'https://pelmaris.app';

/**
 * The server base URL the interface sends with its commands. Only a page run
 * by the web test host may name another one (its `pelmaris-sunucu` meta
 * element), so browser tests can point the core at the test chat server.
 */
export function serverBaseUrl(doc: Pick<Document, 'querySelector'> = document): string {
  if (hostMeta(doc, WEB_HOST_META) !== null) {
    const override = hostMeta(doc, SERVER_URL_META);
    if (override && /^https?:\/\/[^/?#\s]+$/.test(override)) return override;
  }
  return DEFAULT_BASE_URL;
}
