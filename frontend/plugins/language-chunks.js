// The texts of each interface language but English in a chunk of its own, loaded only when that
// language is chosen: six languages in the window's one script made it the slowest part of the
// first paint. The entries stay written with all six languages side by side; for the build, each
// entry keeps its key and English text, and the module `virtual:quillet-language/<code>` answers
// that language's texts by key.
import { fileURLToPath, pathToFileURL } from 'node:url';

const VIRTUAL_PREFIX = 'virtual:quillet-language/';
export const RESOLVED_PREFIX = '\0quillet-language/';
const ENTRY_ARGUMENTS = 7;
const ENTRIES_FOLDER = /[\\/]src[\\/]texts[\\/]entries[\\/][^\\/]+\.js$/;
const DICTIONARY = fileURLToPath(new URL('../src/texts/dictionary.js', import.meta.url));

// Every node of an ESTree tree, depth first.
function* nodes(node) {
  if (node === null || typeof node !== 'object') return;
  if (Array.isArray(node)) {
    for (const child of node) yield* nodes(child);
    return;
  }
  if (typeof node.type === 'string') yield node;
  for (const [key, value] of Object.entries(node)) {
    if (key !== 'type' && typeof value === 'object') yield* nodes(value);
  }
}

const OTHER_LANGUAGES = ['it', 'fr', 'es', 'de', 'pt'];
const isText = (node) => (node.type === 'Literal' && typeof node.value === 'string') || node.type === 'TemplateLiteral';
const propertyName = (property) =>
  property.type === 'Property' && !property.computed ? (property.key.name ?? property.key.value) : null;

// The edits that leave each entry with its key and English text only, as [start, end, text]:
// the calls `entry(key, en, it, fr, es, de, pt)` (and the families' short forms of it) lose their
// last five texts, and the objects `{ en, it, fr, es, de, pt }` become `{ en }`.
export function englishOnlyEdits(ast, code) {
  const edits = [];
  for (const node of nodes(ast)) {
    if (node.type === 'CallExpression' && node.arguments.length === ENTRY_ARGUMENTS &&
        node.arguments.slice(1).every(isText)) {
      edits.push([node.arguments[1].end, node.arguments[ENTRY_ARGUMENTS - 1].end, '']);
    } else if (node.type === 'ObjectExpression') {
      const names = node.properties.map(propertyName);
      const english = node.properties[names.indexOf('en')];
      if (!english || !names.some((name) => OTHER_LANGUAGES.includes(name))) continue;
      if (!names.every((name) => name === 'en' || OTHER_LANGUAGES.includes(name))) continue;
      edits.push([node.start, node.end, `{ en: ${code.slice(english.value.start, english.value.end)} }`]);
    }
  }
  return edits;
}

export function languageChunks() {
  let building = false;
  return {
    name: 'quillet-language-chunks',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId(id) {
      return id.startsWith(VIRTUAL_PREFIX) ? RESOLVED_PREFIX + id.slice(VIRTUAL_PREFIX.length) : null;
    },
    async load(id) {
      if (!id.startsWith(RESOLVED_PREFIX)) return null;
      const code = id.slice(RESOLVED_PREFIX.length);
      // The entries as written, read in this process rather than through the build.
      const { dictionary } = await import(pathToFileURL(DICTIONARY).href);
      const texts = {};
      for (const [key, entry] of dictionary) {
        if (entry[code]) texts[key] = entry[code];
      }
      return `export default ${JSON.stringify(texts)};\n`;
    },
    transform(code, id) {
      if (!building || !ENTRIES_FOLDER.test(id)) return null;
      const edits = englishOnlyEdits(this.parse(code), code).sort((a, b) => b[0] - a[0]);
      let result = code;
      let before = Infinity;
      for (const [start, end, text] of edits) {
        // An edit inside one already made is part of it.
        if (end > before) continue;
        result = result.slice(0, start) + text + result.slice(end);
        before = start;
      }
      return { code: result, map: null };
    },
  };
}
