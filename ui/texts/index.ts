import { readStored, writeStored } from '../prefs/storage';
import { coreMessages } from './core-messages';
import { en } from './en';
import { isolated } from './isolate';
import { tr, type TextKey } from './tr';

export type { TextKey };
export { isolated, withoutDirectionControls } from './isolate';
export type Language = 'tr' | 'en';

export const LANGUAGE_KEY = 'pelmaris-dil';

const tables: Readonly<Record<Language, Readonly<Record<TextKey, string>>>> = { tr, en };

/** The stored language when it is exactly "tr" or "en", otherwise Turkish. */
export function readStoredLanguage(): Language {
  const stored = readStored(LANGUAGE_KEY);
  return stored === 'en' || stored === 'tr' ? stored : 'tr';
}

// Read once: a language change takes effect through a page reload.
const current: Language = readStoredLanguage();

export function currentLanguage(): Language {
  return current;
}

export type TextValues = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * Fills "{name}" placeholders; names missing from the values stay visible. A
 * value with direction controls in it is isolated, so they reorder nothing
 * of the text around it.
 */
export function fillPlaceholders(text: string, values?: TextValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? isolated(String(values[name])) : whole,
  );
}

/** The current language's text for a key, with its placeholders filled. */
export function t(key: TextKey, values?: TextValues): string {
  return fillPlaceholders(tables[current][key], values);
}

/** Looks up a key built from a prefix and a value that came from the core. */
export function hasTextKey(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(tr, key);
}

/** A core or server message as it should be shown in the current language. */
export function translateCoreMessage(message: string, language: Language = current): string {
  if (language === 'tr') return message;
  return Object.prototype.hasOwnProperty.call(coreMessages, message)
    ? (coreMessages[message] as string)
    : message;
}

const roleKeys: Readonly<Record<string, TextKey>> = {
  sahip: 'rolSahip',
  yonetici: 'rolYonetici',
  moderator: 'rolModerator',
  uye: 'rolUye',
  'üye': 'rolUye',
};

/** The shown text of a built-in rank label; custom labels come back unchanged. */
export function roleLabel(label: string): string {
  const key = Object.prototype.hasOwnProperty.call(roleKeys, label) ? roleKeys[label] : undefined;
  return key ? t(key) : label;
}

/** Stores a new language and reloads the page; the current one does nothing. */
export function switchLanguage(
  language: Language,
  reload: () => void = () => window.location.reload(),
): void {
  if (language === current) return;
  writeStored(LANGUAGE_KEY, language);
  reload();
}
