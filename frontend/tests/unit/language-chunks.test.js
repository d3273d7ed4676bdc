import { parseAst } from 'rollup/parseAst';
import { describe, expect, it } from 'vitest';

import { languageChunks, RESOLVED_PREFIX } from '../../plugins/language-chunks.js';
import { dictionary } from '../../src/texts/dictionary.js';

// The plugin as the build runs it: `parse` is the bundler's own.
function builtPlugin() {
  const plugin = languageChunks();
  plugin.configResolved({ command: 'build' });
  return plugin;
}
const ENTRIES = '/work/frontend/src/texts/entries/sample.js';
const transform = (code, id = ENTRIES) => builtPlugin().transform.call({ parse: parseAst }, code, id)?.code ?? code;

describe('the build keeps only the English texts in the page', () => {
  it.each([
    ['an entry call', "export const t = [entry('k', 'Yes', 'Sì', 'Oui', 'Sí', 'Ja', 'Sim')];",
      "export const t = [entry('k', 'Yes')];"],
    ['a family short form with a template text', "const s = [o('k', `A ${'{n}'}`, 'B', 'C', 'D', 'E', 'F')];",
      "const s = [o('k', `A ${'{n}'}`)];"],
    ['a keyed object', "export const a = [['app.text.1', {\n  en: 'Save, then close',\n  it: 'Salva',\n  fr: 'F',\n  es: 'E',\n  de: 'D',\n  pt: 'P',\n}]];",
      "export const a = [['app.text.1', { en: 'Save, then close' }]];"],
  ])('%s', (_, code, expected) => {
    expect(transform(code)).toBe(expected);
  });

  it.each([
    ['a call whose arguments are not all texts', "f('k', 'a', 'b', 'c', 'd', 'e', count);"],
    ['an object with other properties', "const o = { en: 'a', it: 'b', label: 'c' };"],
    ['a call of six texts', "f('k', 'a', 'b', 'c', 'd', 'e');"],
  ])('leaves %s as written', (_, code) => {
    expect(transform(code)).toBe(code);
  });

  it('touches no module outside the text entries, and nothing outside a build', () => {
    const code = "entry('k', 'Yes', 'Sì', 'Oui', 'Sí', 'Ja', 'Sim');";
    expect(transform(code, '/work/frontend/src/shared/review/plans.js')).toBe(code);
    const development = languageChunks();
    development.configResolved({ command: 'serve' });
    expect(development.transform.call({ parse: parseAst }, code, ENTRIES)).toBeNull();
  });

  it('answers each language by key with the texts the entries hold', async () => {
    const plugin = builtPlugin();
    expect(plugin.resolveId('virtual:quillet-language/fr')).toBe(`${RESOLVED_PREFIX}fr`);
    const module = await plugin.load(`${RESOLVED_PREFIX}it`);
    const texts = JSON.parse(module.slice('export default '.length, module.lastIndexOf(';')));
    const translated = [...dictionary].filter(([, entry]) => entry.it);
    expect(Object.keys(texts)).toHaveLength(translated.length);
    for (const [key, entry] of translated) expect(texts[key]).toBe(entry.it);
  });
});
