// The overlay's two category lists and the remembered personal page.
import { ayarKategorisi, ayarKategorisiYaz } from '../prefs';
import type { TextKey } from '../texts';

export interface Category<Id extends string = string> {
  readonly id: Id;
  readonly label: TextKey;
  /** Drawn after a separator line. */
  readonly separated?: boolean;
}

export const PERSONAL_PAGES = ['profil', 'ses', 'sesler', 'bildirimler', 'gorunum', 'dil', 'hesap'] as const;
export type PersonalPage = (typeof PERSONAL_PAGES)[number];

export const PERSONAL_CATEGORIES: readonly Category<PersonalPage>[] = [
  { id: 'profil', label: 'katProfil' },
  { id: 'ses', label: 'katSes' },
  { id: 'sesler', label: 'katSesler' },
  { id: 'bildirimler', label: 'katBildirimler' },
  { id: 'gorunum', label: 'katGorunum' },
  { id: 'dil', label: 'katDil' },
  { id: 'hesap', label: 'katHesap', separated: true },
];

export function isPersonalPage(id: string | null): id is PersonalPage {
  return id !== null && (PERSONAL_PAGES as readonly string[]).includes(id);
}

/** The page stored last, or "profil" for anything that is not one of the seven. */
export function storedPersonalPage(): PersonalPage {
  const stored = ayarKategorisi();
  return isPersonalPage(stored) ? stored : 'profil';
}

export function rememberPersonalPage(id: PersonalPage): void {
  ayarKategorisiYaz(id);
}
