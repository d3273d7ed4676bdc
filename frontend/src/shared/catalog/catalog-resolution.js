// The rules of the component compatibility review: whether a candidate resolution belongs to the
// catalog search and inventory on screen, whether a batch answer adds up, which candidates are worth
// a review (the highest reported version per device and provider), and the snapshot that the scan
// and the panel share. The unified results list their catalog candidates by the same rules.
import { isCatalogStateValid } from './catalog-discovery.js';

// A resolution over this bound comes from a damaged or foreign store and is never shown.
export const MAX_RESOLUTION_CANDIDATES = 20_000;
export const RESOLUTION_FOLLOW_MS = 1_500;
// Windows driver versions are four 16-bit groups; anything else cannot be ranked.
export const MAX_VERSION_GROUPS = 4;
export const MAX_VERSION_GROUP = 65_535;

export const INVALID_PROGRESS = 'Invalid catalog assessment progress; scan again.';
export const FOREIGN_EVIDENCE = 'Catalog evidence belongs to a different scan. Scan again.';
export const NO_PROGRESS = 'Catalog assessment made no progress. Resume the remaining checks.';

export const RELEVANT_RELATIONS = ['newer', 'missing', 'providerReplacement', 'nativeReviewRequired'];
const DEFAULT_RELATIONS = ['newer', 'missing', 'nativeReviewRequired'];
const HIDDEN_RELATIONS = ['notMatched', 'notPresent'];

const RELATION_LABELS = {
  nativeReviewRequired: 'Windows compatibility check required',
  newer: 'Higher version, same provider',
  missing: 'Candidate for missing driver',
  providerReplacement: 'Different provider — review separately',
  currentOrOlder: 'This candidate is not newer',
  unknownComparison: 'Comparison unresolved',
  unknownVersion: 'Comparison unresolved',
};
export const relationLabel = (relation) => RELATION_LABELS[relation] ?? 'Not eligible for review';
export const shownDevice = (device) => !HIDDEN_RELATIONS.includes(device?.status);

// Update identifiers match lower-cased as reported, never trimmed: ' U-1' names no row of 'u-1'.
export const updateKey = (value) => (typeof value === 'string' ? value.toLowerCase() : '');
const isObject = (value) => value !== null && typeof value === 'object';
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// The rows of every query, as query identifier → lower-case update identifiers.
function rowsByQuery(catalogState) {
  const rows = new Map();
  for (const query of catalogState.queries) {
    const ids = rows.get(query.id) ?? new Set();
    for (const row of Array.isArray(query.rows) ? query.rows : []) ids.add(updateKey(row?.updateId));
    rows.set(query.id, ids);
  }
  return rows;
}

export function isResolutionValid(resolution, catalogState, inventory) {
  if (!isCatalogStateValid(catalogState, inventory) || !isObject(resolution)) return false;
  if (resolution.inventoryScannedAt !== inventory.scannedAt) return false;
  const { candidates } = resolution;
  if (!Array.isArray(candidates) || candidates.length > MAX_RESOLUTION_CANDIDATES) return false;
  const rows = rowsByQuery(catalogState);
  const deviceIds = new Set((inventory.devices ?? []).map((device) => device.id));
  return candidates.every((candidate) => isObject(candidate) && typeof candidate.updateId === 'string' &&
    rows.get(candidate.queryId)?.has(updateKey(candidate.updateId)) === true && Array.isArray(candidate.devices) &&
    candidate.devices.every((device) => isObject(device) && deviceIds.has(device.deviceId)));
}

// The one batch answer check that does not need the previous answer.
export function progressAddsUp(answer) {
  if (!isObject(answer)) return false;
  const { total, completed, pending, failed } = answer;
  return isCount(total) && isCount(completed) && isCount(pending) && isCount(failed) &&
    completed + pending === total && failed <= completed;
}

export const madeNoProgress = (previous, answer) => previous !== null && !(answer.completed > previous.completed);

// A version that ranks: one to four groups of decimal digits, each a 16-bit number; missing groups are 0.
export function rankedVersion(text) {
  if (typeof text !== 'string' || !/^\d+(\.\d+){0,3}$/.test(text)) return null;
  const groups = text.split('.').map(Number);
  if (groups.length > MAX_VERSION_GROUPS || groups.some((group) => group > MAX_VERSION_GROUP)) return null;
  while (groups.length < MAX_VERSION_GROUPS) groups.push(0);
  return groups;
}

export function compareVersions(left, right) {
  for (let index = 0; index < MAX_VERSION_GROUPS; index += 1) {
    if (left[index] !== right[index]) return left[index] < right[index] ? -1 : 1;
  }
  return 0;
}

const sortedTexts = (list) => (Array.isArray(list) ? [...list].map(String).sort() : []);

function deviceEvidence(devices) {
  return devices.map((device) => JSON.stringify([
    device.deviceId, device.name, sortedTexts(device.exactHardwareIds), sortedTexts(device.compatibleModelIds),
    device.classMatches, device.classReviewRequired, device.installedVersion, device.candidateVersion,
    device.installedProvider, device.candidateProvider, device.providerMatches, device.status,
  ])).sort();
}

// The default view of the review: per device, provider and kind of check only the highest reported
// version, and one entry for catalog duplicates of one package with the same device evidence.
// With `alternatives` a different provider's package competes in its own group as well.
export function selectHighestVersions(resolution, { alternatives = false } = {}) {
  const relations = alternatives ? RELEVANT_RELATIONS : DEFAULT_RELATIONS;
  const groups = new Map();
  resolution.candidates.forEach((candidate, position) => {
    if (candidate.status !== 'reviewable') return;
    for (const device of candidate.devices) {
      const version = rankedVersion(device.candidateVersion);
      const provider = typeof device.candidateProvider === 'string' ? device.candidateProvider.trim().toLowerCase() : '';
      if (!relations.includes(device.status) || version === null || provider === '') continue;
      const key = JSON.stringify([device.deviceId, provider, device.status === 'nativeReviewRequired']);
      const group = groups.get(key);
      const order = group ? compareVersions(version, group.version) : 1;
      if (order > 0) groups.set(key, { version, positions: new Set([position]) });
      else if (order === 0) group.positions.add(position);
    }
  });
  const named = new Set([...groups.values()].flatMap((group) => [...group.positions]));
  const duplicates = new Map();
  const kept = new Set();
  for (const position of named) {
    const candidate = resolution.candidates[position];
    const digest = candidate.packageSha256;
    if (typeof digest !== 'string' || !/^[0-9a-f]{64}$/i.test(digest)) {
      kept.add(position);
      continue;
    }
    const key = JSON.stringify([digest.toLowerCase(), deviceEvidence(candidate.devices)]);
    const held = duplicates.get(key);
    if (held === undefined || updateKey(candidate.updateId) < updateKey(resolution.candidates[held].updateId)) {
      duplicates.set(key, position);
    }
  }
  for (const position of duplicates.values()) kept.add(position);
  return { ...resolution, candidates: resolution.candidates.filter((_, position) => kept.has(position)) };
}

const worthReview = (candidate) => candidate.status === 'reviewable' &&
  candidate.devices.some((device) => RELEVANT_RELATIONS.includes(device.status));

// The catalog state reduced to the rows of the candidates worth a review, with its two counts.
export function reviewPackages(catalogState, shown) {
  const wanted = new Set(shown.candidates.filter(worthReview).map((candidate) => updateKey(candidate.updateId)));
  const queries = catalogState.queries.map((query) => ({
    ...query, rows: (Array.isArray(query.rows) ? query.rows : []).filter((row) => wanted.has(updateKey(row?.updateId))),
  }));
  const packages = new Set(queries.flatMap((query) => query.rows.map((row) => updateKey(row.updateId))));
  const devices = new Set(shown.candidates.filter((candidate) => candidate.status === 'reviewable')
    .flatMap((candidate) => candidate.devices.filter((device) => RELEVANT_RELATIONS.includes(device.status)))
    .map((device) => device.deviceId));
  return { state: { ...catalogState, queries }, packageCount: packages.size, deviceCount: devices.size };
}

// The panel has something to compare only when a checked query found rows.
export const hasCheckedRows = (catalogState) => Array.isArray(catalogState?.queries) &&
  catalogState.queries.some((query) => query?.status === 'checked' && Array.isArray(query.rows) && query.rows.length > 0);

export const runLabel = (resolution) => (resolution?.completed > 0 ? 'Continue compatibility review' : 'Find reviewable packages');

// Nothing to resume once a known resolution has neither pending nor failed candidates.
export const hasWorkLeft = (resolution) => resolution == null || resolution.pending > 0 || resolution.failed > 0;

// What the snapshot belongs to: the inventory, the catalog search and the settings it was made under.
export const resolutionKey = (inventory, catalogState, settings) => JSON.stringify([inventory, catalogState, settings]);

// One snapshot per key, shared by the scan and the panel, with at most one read in flight. A read
// that a later read or publish overtook answers with the newest known value, never its own.
export function createResolutionCache(invoke) {
  let entry = { key: null, held: false, snapshot: null, reading: null, claim: 0 };
  const select = (key) => {
    if (entry.key !== key) entry = { key, held: false, snapshot: null, reading: null, claim: 0 };
    return entry;
  };
  return {
    read(key, { force = false } = {}) {
      const own = select(key);
      if (own.reading) return own.reading;
      if (!force && own.held && own.snapshot?.running !== true) return Promise.resolve(own.snapshot);
      const claim = ++own.claim;
      const reading = invoke('catalog_resolution_state', {}).then(
        (snapshot) => {
          if (own.claim !== claim) return own.snapshot;
          own.snapshot = snapshot ?? null;
          own.held = true;
          return own.snapshot;
        },
        (failure) => {
          if (own.claim !== claim) return own.snapshot;
          throw failure;
        },
      ).finally(() => {
        if (own.reading === reading) own.reading = null;
      });
      own.reading = reading;
      return reading;
    },
    publish(key, snapshot) {
      const own = select(key);
      own.claim += 1;
      own.reading = null;
      own.snapshot = snapshot ?? null;
      own.held = snapshot != null;
    },
    clear() {
      entry = { key: null, held: false, snapshot: null, reading: null, claim: 0 };
    },
    snapshot: (key) => (entry.key === key && entry.held ? entry.snapshot : null),
  };
}
