// The window's own label keys for what the back end answers as an identifier or a kind. An
// identifier this build does not know has no key: the page shows the back end's wording then.

import { REGISTERED_SOURCE_IDS } from './generated/sources.js';

// The registered sources come from the source tables; beside them, the sources the window itself
// has (the standing two and the update catalog) and the rows under which registered sources also
// answer (NVIDIA's virtual audio, each deployment catalog).
export const KNOWN_SOURCE_IDS = Object.freeze([...new Set([
  'windows-update', 'manufacturer-catalog', ...REGISTERED_SOURCE_IDS, 'nvidia-virtual-audio', 'dell-deployment',
  'lenovo-deployment', 'hp-deployment', 'microsoft-catalog',
])]);
const SOURCE_IDS = new Set(KNOWN_SOURCE_IDS);

export const sourceNameKey = (id) => (SOURCE_IDS.has(id) ? `label.source.${id}` : null);

// What a source covers, in the window's words; the two standing sources say it as English wordings
// that the texts translate.
const STANDING_SOURCES = {
  'windows-update': 'Uses the update service configured on this PC.',
  'manufacturer-catalog': 'Signed catalog required for direct OEM downloads.',
};

export function sourceAbout(id) {
  if (Object.hasOwn(STANDING_SOURCES, id)) return { text: STANDING_SOURCES[id] };
  return SOURCE_IDS.has(id) ? { key: `label.sourceAbout.${id}` } : null;
}

// The back end writes some states in two spellings; each has one label. A source that does not
// support this PC and one that does not apply to it are the same to the user, under one word.
const SOURCE_STATES = {
  checked: 'checked',
  partial: 'partial',
  error: 'error',
  unavailable: 'error',
  'not-configured': 'not-configured',
  notConfigured: 'not-configured',
  'not-applicable': 'not-applicable',
  notApplicable: 'not-applicable',
  unsupported: 'not-applicable',
};

export const sourceStateKey = (status) =>
  `label.sourceState.${Object.hasOwn(SOURCE_STATES, status) ? SOURCE_STATES[status] : 'unchecked'}`;

export const KNOWN_ACTIVITY_KINDS = Object.freeze([
  'search', 'search-resume', 'scan', 'download', 'verify-download', 'windows-download', 'install', 'review', 'inspect',
  'cleanup', 'prepare', 'queue', 'queue-reconcile', 'export', 'catalog', 'catalog-refresh', 'hardware-catalog',
  'catalog-resolution', 'restore-point', 'restore-point-review', 'restart', 'restart-review', 'restart-status',
  'recovery', 'recovery-review', 'recovery-inspection', 'restore', 'offline-review', 'offline', 'discard-download',
  'discard-downloads', 'pending-downloads',
]);
const ACTIVITY_KINDS = new Set(KNOWN_ACTIVITY_KINDS);

export const activityKindKey = (kind) => (ACTIVITY_KINDS.has(kind) ? `label.activity.${kind}` : null);

// The name of a source as the window labels it: its own label, else the back end's wording.
export function sourceName(texts, source) {
  const key = sourceNameKey(source.id);
  return key ? texts.t(key) : texts.message(source.name);
}

// The heading of a running operation: its label where the texts translate it, else the window's
// label for its kind (the same kinds as the activity entries it leaves), else the label as it came.
export function operationTitle(texts, operation) {
  const shown = texts.message(operation.label);
  if (shown !== operation.label) return shown;
  const key = activityKindKey(operation.kind);
  return key ? texts.t(key) : operation.label;
}
