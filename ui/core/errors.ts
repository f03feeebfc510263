// Turning a failure into the text a screen shows.
import { rejectionText } from '../platform/bridge';
import { translateCoreMessage } from '../texts';
import { CoreError, UNREACHABLE } from './coreError';

/** A CoreError of the unreachable kind; screens that care show their own text. */
export function isUnreachable(error: unknown): boolean {
  return error instanceof CoreError && error.code === UNREACHABLE;
}

/** The server code of a CoreError ("" for anything else). */
export function serverCodeOf(error: unknown): string {
  return error instanceof CoreError ? error.serverCode : '';
}

/**
 * The text to show for a failed command: a CoreError's message or the
 * rejection as text, translated when it is a known core or server message.
 */
export function errorText(error: unknown): string {
  const text = error instanceof CoreError ? error.message : rejectionText(error);
  return translateCoreMessage(text);
}

export interface KodMesaj {
  readonly kod: string;
  readonly mesaj: string;
}

/** Reads the {"kod","mesaj"} rejection of the code-resend and account-deletion commands. */
export function parseKodMesaj(error: unknown): KodMesaj | null {
  if (typeof error !== 'string') return null;
  try {
    const value: unknown = JSON.parse(error);
    if (value && typeof value === 'object') {
      const { kod, mesaj } = value as { kod?: unknown; mesaj?: unknown };
      if (typeof kod === 'string') return { kod, mesaj: typeof mesaj === 'string' ? mesaj : '' };
    }
  } catch {
    // Not JSON: an argument error of the framework, shown as it is.
  }
  return null;
}
