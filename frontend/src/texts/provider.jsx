import { createContext } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';

import { hasCommand, invoke, isHost } from '../host.js';
import { dictionary } from './dictionary.js';
import { loadLanguage } from './language-texts.js';
import { writeStored } from '../storage.js';
import { LANGUAGE_STORAGE_KEY, isLanguage, readStoredLanguage } from './languages.js';
import { createTranslator } from './translate.js';

const TextContext = createContext(null);

export function TextProvider({ children }) {
  const [language, setLanguage] = useState(readStoredLanguage);

  useEffect(() => {
    document.documentElement.lang = language;
    writeStored(LANGUAGE_STORAGE_KEY, language);
    // The tray menu follows the page's language; nothing waits for the answer.
    if (isHost && hasCommand('set_tray_language')) invoke('set_tray_language', { language }).catch(() => {});
  }, [language]);

  const texts = useMemo(() => ({
    ...createTranslator(dictionary, language),
    setLocale: (code) => {
      if (!isLanguage(code)) return;
      loadLanguage(code).catch(() => {}).then(() => setLanguage(code));
    },
  }), [language]);

  return <TextContext.Provider value={texts}>{children}</TextContext.Provider>;
}

export const useTexts = () => useContext(TextContext);
