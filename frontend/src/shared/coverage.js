// The coverage of the update sources, as the Devices and Updates pages list it: a summary line,
// then each source with how far it was checked. Names and states are the window's own labels; what
// a source reported stays the back end's sentence, shown as its detail.
import { sourceAbout, sourceNameKey, sourceStateKey } from './labels.js';

// The source summary is a wording or a keyed text with counts.
export function sourceSummary(sources) {
  if (!sources || sources.length === 0) return { text: 'Sources not checked' };
  const checked = sources.filter((source) => source.status === 'checked').length;
  if (checked === 0) return { text: 'No sources checked successfully' };
  return { key: 'updates.sourcesChecked', values: { checked, total: sources.length } };
}

// The coverage list: the two standing sources first, then every searched source once.
export function coverageRows(sources) {
  const searched = sources ?? [];
  const ids = [...new Set(['windows-update', 'manufacturer-catalog', ...searched.map((source) => source.id)])];
  return ids.map((id) => {
    const source = searched.find((candidate) => candidate.id === id);
    const named = { id, nameKey: sourceNameKey(id), about: sourceAbout(id) };
    if (!source) return { ...named, stateKey: sourceStateKey(null), checked: false };
    return {
      ...named, name: source.name, detail: source.message, stateKey: sourceStateKey(source.status),
      checked: source.status === 'checked',
    };
  });
}
