// The coverage of the update sources, as the Devices and Updates pages list it: a summary line,
// then each source with how far it was checked. Texts are English wording, shown through the text
// provider.

// The source summary is a wording or a keyed text with counts.
export function sourceSummary(sources) {
  if (!sources || sources.length === 0) return { text: 'Sources not checked' };
  const checked = sources.filter((source) => source.status === 'checked').length;
  if (checked === 0) return { text: 'No sources checked successfully' };
  return { key: 'updates.sourcesChecked', values: { checked, total: sources.length } };
}

const SOURCE_STATES = {
  checked: 'Checked',
  error: 'Unavailable',
  'not-configured': 'Not configured',
  notApplicable: 'Not applicable',
  unsupported: 'Unsupported',
};

const UNSEARCHED = {
  'windows-update': { name: 'Windows Update', message: 'Uses the update service configured on this PC.' },
  'manufacturer-catalog': { name: 'Manufacturer catalog', message: 'Signed catalog required for direct OEM downloads.' },
};

// The coverage list: the two standing sources first, then every searched source once.
export function coverageRows(sources) {
  const searched = sources ?? [];
  const ids = [...new Set(['windows-update', 'manufacturer-catalog', ...searched.map((source) => source.id)])];
  return ids.map((id) => {
    const source = searched.find((candidate) => candidate.id === id);
    if (!source) return { id, ...UNSEARCHED[id], state: 'Not checked' };
    return { id, name: source.name, message: source.message, state: SOURCE_STATES[source.status] ?? 'Not checked' };
  });
}
