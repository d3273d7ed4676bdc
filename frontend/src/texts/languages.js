import { readStored } from '../storage.js';

// The interface languages in menu order, with the locale that formats their numbers and dates.
export const LANGUAGES = [
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'pt', name: 'Português', locale: 'pt-PT' },
];

export const DEFAULT_LANGUAGE = 'en';
export const LANGUAGE_STORAGE_KEY = 'harnel-language';

export const isLanguage = (code) => LANGUAGES.some((language) => language.code === code);

export function readStoredLanguage() {
  const stored = readStored(LANGUAGE_STORAGE_KEY);
  return isLanguage(stored) ? stored : DEFAULT_LANGUAGE;
}
