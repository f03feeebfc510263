// The four commands that are not part of coreApi: the login screen's code
// resend, the account page's deletion, the updater's package probe and the
// microphone strip's settings opener. They still go through the bridge.
import { bridge } from '../platform';

/** Asks for a new verification code; a failure rejects with JSON {"kod","mesaj"}. */
export async function dogrulamaKoduGonder(baseUrl: string, email: string, password: string): Promise<void> {
  await bridge().invoke('dogrulama_kodu_gonder', { baseUrl, email, password });
}

/** Deletes the account; a failure rejects with JSON {"kod","mesaj"}. */
export async function hesabiSil(parola: string): Promise<void> {
  await bridge().invoke('hesabi_sil', { parola });
}

/** Whether the program runs as a packaged store application. */
export async function magazaPaketi(): Promise<boolean> {
  return (await bridge().invoke('magaza_paketi')) === true;
}

/** Opens the system's microphone privacy settings. */
export async function mikrofonAyarlariniAc(): Promise<void> {
  await bridge().invoke('mikrofon_ayarlarini_ac');
}
