// The built page carries only the English texts; every other language's arrive in a chunk of
// their own once that language is chosen. In development and in the tests the entries already
// hold every language, and loading adds nothing new.
import { dictionary } from './dictionary.js';
import { forgetWordings } from './translate.js';

const LOADERS = {
  it: () => import('virtual:quillet-language/it'),
  fr: () => import('virtual:quillet-language/fr'),
  es: () => import('virtual:quillet-language/es'),
  de: () => import('virtual:quillet-language/de'),
  pt: () => import('virtual:quillet-language/pt'),
};

const loaded = new Set(['en']);

// Resolves once the language's texts are in the dictionary; a language that cannot load keeps
// showing English, as any text without a translation does.
export async function loadLanguage(code) {
  if (loaded.has(code) || !Object.hasOwn(LOADERS, code)) return;
  const { default: texts } = await LOADERS[code]();
  for (const [key, text] of Object.entries(texts)) {
    const entry = dictionary.get(key);
    if (entry) entry[code] = text;
  }
  forgetWordings(dictionary, code);
  loaded.add(code);
}
