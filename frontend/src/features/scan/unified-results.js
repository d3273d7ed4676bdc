// Rules of the unified driver results: one list of every present device, merging the download-ready
// offers of the standard sources, the catalog candidates the compatibility review kept, and, for
// every other device, why nothing is offered. The list calls no command; it only builds the
// selection that the unified download dialog takes.

import { isCatalogStateValid } from '../../shared/catalog/catalog-discovery.js';
import { packageCandidates } from '../../shared/catalog/catalog-packages.js';
import {
  isResolutionValid, RELEVANT_RELATIONS, reviewPackages, selectHighestVersions, updateKey,
} from '../../shared/catalog/catalog-resolution.js';
import { presentDevices } from '../../shared/devices.js';
import { isEligibleForDownload } from '../../shared/offers.js';

const PROBLEM_DISABLED = 22;
const PROBLEM_DRIVER_MISSING = 28;
const REPAIRABLE_PROBLEMS = [10, 43];

export const COVERAGE_TEXTS = {
  windows: 'Managed by Windows',
  firmware: 'Separate firmware check required',
  unsupported: 'Update source not yet supported',
  incomplete: 'Check incomplete',
  unknown: 'Not checked in this scan',
  current: 'Official driver found · no newer version',
  notOffered: 'Newer package found · not supported by Quillet Driver yet',
  noPackage: 'No package from a supported source',
};
export const EXCLUDED_TEXT = 'Excluded';
export const CATALOG_SOURCE = 'Microsoft Update Catalog';

const CURRENT_RELATIONS = ['currentOrOlder', 'unknownComparison', 'unknownVersion'];
const WINDOWS_ROUTES = ['osManaged', 'processorManaged'];
const UNSUPPORTED_ROUTES = ['unsupportedHardwareIds', 'noHardwareIds', 'invalidDeviceData'];

// Windows reports some of its own device names in the language it was installed in; in English
// these read as the English names.
const ENGLISH_NAMES = {
  'Controller per High Definition Audio': 'High Definition Audio Controller',
  'Risorse scheda madre': 'Motherboard resources',
  'Controller di interrupt programmabile': 'Programmable interrupt controller',
  'Programmable Interrupt Controller': 'Programmable interrupt controller',
  'Porta di commutazione downstream PCI Express': 'PCI Express Downstream Switch Port',
  'Adattatore PCI standard per CPU host': 'PCI standard host CPU bridge',
};

const lower = (text) => (typeof text === 'string' ? text.trim().toLowerCase() : '');
const isMicrosoft = (text) => lower(text) === 'microsoft';

export function shownDeviceName(device, language) {
  const name = device.name ?? '';
  if (language !== 'en' || !(isMicrosoft(device.manufacturer) || isMicrosoft(device.provider))) return name;
  return Object.hasOwn(ENGLISH_NAMES, name) ? ENGLISH_NAMES[name] : name;
}

const problemOf = (device) => (Number.isInteger(device.problemCode) ? device.problemCode : 0);
export const needsAttention = (device) => ![0, PROBLEM_DISABLED].includes(problemOf(device));

// The status word of a device that Windows reports a problem for, or null.
export function problemWord(device) {
  const code = problemOf(device);
  if (code === 0) return null;
  if (code === PROBLEM_DISABLED) return 'Disabled';
  if (code === PROBLEM_DRIVER_MISSING) return 'Driver missing';
  return 'Needs attention';
}

export const isRepairable = (device) => REPAIRABLE_PROBLEMS.includes(problemOf(device));

// Present devices by trimmed lower-case identifier; a shared identifier resolves to none.
function indexDevices(present) {
  const index = new Map();
  for (const device of present) {
    const key = lower(device.id);
    index.set(key, index.has(key) ? null : device);
  }
  return index;
}

function catalogCoverage(device, context) {
  const routes = context.routesByIndex.get(context.inventoryIndex.get(device)) ?? [];
  if (routes.length !== 1) return 'unknown';
  const [route] = routes;
  if (WINDOWS_ROUTES.includes(route.status)) return 'windows';
  if (route.status === 'firmwareManaged') return 'firmware';
  if (UNSUPPORTED_ROUTES.includes(route.status)) return 'unsupported';
  const queries = Array.isArray(route.queryIds) ? route.queryIds.map((id) => context.queries.get(id)) : [];
  const incomplete = !context.uniqueQueries || route.status !== 'catalogSearch' || route.deferredHardwareIdCount > 0 ||
    queries.length === 0 || queries.some((query) => query == null || query.status !== 'checked' || query.hasMore === true);
  if (incomplete) return 'incomplete';
  const settled = [];
  for (const query of queries) {
    for (const row of query.rows ?? []) {
      const candidate = context.settled?.get(updateKey(row.updateId));
      if (candidate === undefined) return 'incomplete';
      settled.push(candidate);
    }
  }
  let found = null;
  for (const candidate of settled) {
    for (const relation of candidate.devices) {
      if (relation.deviceId !== device.id) continue;
      if (RELEVANT_RELATIONS.includes(relation.status)) {
        if (candidate.status !== 'excluded') return 'current';
        found = 'notOffered';
      } else if (CURRENT_RELATIONS.includes(relation.status)) {
        return 'current';
      }
    }
  }
  if (found) return found;
  return problemOf(device) === 0 && isMicrosoft(device.provider) ? 'windows' : 'noPackage';
}

// The settled candidates by lower-case update identifier: only from a finished resolution, and
// only those that neither failed nor still wait.
function settledCandidates(resolution) {
  if (resolution === null || resolution.pending !== 0 || resolution.running === true || resolution.cancelled === true) return null;
  const settled = new Map();
  for (const candidate of resolution.candidates) {
    const key = updateKey(candidate.updateId);
    if (!['failed', 'pending'].includes(candidate.status) && !settled.has(key)) settled.set(key, candidate);
  }
  return settled;
}

// Inputs: the inventory, the search's offers, the catalog and resolution states the controller
// keeps, the ignored devices and whether the offers are stale.
export function buildRows({ inventory, offers = [], catalogState = null, resolution = null, ignoredDevices = [], stale = false }) {
  const devices = inventory?.devices ?? [];
  const present = presentDevices(devices);
  const index = indexDevices(present);
  const ignored = new Set(ignoredDevices.map(lower));
  const usable = (id) => {
    const device = index.get(lower(id));
    return device != null && !ignored.has(lower(device.id)) ? device : null;
  };
  const rows = [];
  const keys = new Set();
  const inOffer = new Set();
  const add = (row) => {
    keys.add(row.key);
    row.devices.forEach((device) => inOffer.add(device));
    rows.push(row);
  };

  if (!stale) {
    for (const offer of offers) {
      const key = `standard:${lower(offer.id)}`;
      if (!isEligibleForDownload(offer, ignoredDevices) || keys.has(key)) continue;
      const ids = offer.deviceIds ?? [];
      const found = ids.map(usable);
      if (ids.length === 0 || found.some((device) => device === null)) continue;
      add({
        key, kind: 'standard', title: offer.title ?? offer.id, source: offer.provider || offer.source, version: offer.version ?? null,
        devices: [...new Set(found)], eligible: true, excluded: false, standardId: offer.id,
        installs: offer.source === 'windows-update' && offer.canInstall === true,
      });
    }
  }

  const catalog = isCatalogStateValid(catalogState, inventory) ? catalogState : null;
  const resolved = catalog && isResolutionValid(resolution, catalog, inventory) ? resolution : null;
  if (resolved) {
    const selected = selectHighestVersions(resolved, { alternatives: true });
    for (const entry of packageCandidates(reviewPackages(catalog, selected).state)) {
      const key = `catalog:${entry.id}`;
      const candidate = selected.candidates.find((item) => item.status === 'reviewable' && updateKey(item.updateId) === entry.id);
      const relevant = (candidate?.devices ?? []).filter((device) => RELEVANT_RELATIONS.includes(device.status));
      const found = relevant.map((device) => usable(device.deviceId));
      if (keys.has(key) || relevant.length === 0 || found.some((device) => device === null)) continue;
      const relations = relevant.map((device) => device.status);
      const native = relations.includes('nativeReviewRequired');
      add({
        key, kind: 'catalog', title: entry.title ?? entry.updateId, source: CATALOG_SOURCE,
        version: relevant[0].candidateVersion || entry.version || null, devices: [...new Set(found)], eligible: true, excluded: false,
        catalogSelection: { queryId: candidate.queryId ?? entry.queryId, updateId: entry.updateId },
        requiresCustomSelection: native || relations.includes('providerReplacement'), nativeReviewRequired: native,
      });
    }
  }

  // Without a catalog state every remaining device is unknown, and none of this is needed.
  let context = null;
  if (catalog) {
    const queries = new Map(catalog.queries.map((query) => [query.id, query]));
    const routesByIndex = new Map();
    for (const route of catalog.routes) routesByIndex.set(route.inventoryIndex, [...(routesByIndex.get(route.inventoryIndex) ?? []), route]);
    context = {
      routesByIndex,
      catalogState: catalog, resolution: resolved, queries, uniqueQueries: queries.size === catalog.queries.length,
      settled: resolved ? settledCandidates(resolved) : null, inventoryIndex: new Map(devices.map((device, position) => [device, position])),
    };
  }
  const unofferable = new Map();
  if (!stale) {
    for (const offer of offers) {
      if (offer.canDownload === true) continue;
      for (const id of offer.deviceIds ?? []) {
        const key = lower(id);
        unofferable.set(key, unofferable.get(key) === 'notOffered' || offer.source === 'windows-update' ? 'notOffered' : 'current');
      }
    }
  }
  present.forEach((device, position) => {
    if (inOffer.has(device)) return;
    const unique = index.get(lower(device.id)) === device;
    let coverage = 'unknown';
    if (unique) coverage = unofferable.get(lower(device.id)) ?? (context ? catalogCoverage(device, context) : 'unknown');
    rows.push({
      key: unique ? `device:${lower(device.id)}` : `unresolved-device:${position}`, kind: 'device', title: device.name ?? '',
      source: device.provider || device.manufacturer || '', version: null, devices: [device], eligible: false,
      excluded: ignored.has(lower(device.id)), coverage,
    });
  });
  return rows;
}

export const statusText = (row) => (row.excluded ? EXCLUDED_TEXT : COVERAGE_TEXTS[row.coverage]);

// The header's counts, each present device counted once.
export function summarize(rows, present) {
  const counts = { offer: 0, windows: 0, firmware: 0, unsupported: 0, incomplete: 0, unknown: 0, current: 0, notOffered: 0, noPackage: 0 };
  const offered = new Set();
  const available = new Set();
  const first = new Map();
  for (const row of rows) {
    for (const device of row.devices) {
      if (row.eligible) {
        offered.add(device);
        if (!row.nativeReviewRequired) available.add(device);
      } else if (!first.has(device)) {
        first.set(device, row.coverage);
      }
    }
  }
  for (const device of present) {
    const kind = offered.has(device) ? 'offer' : first.get(device) ?? 'unknown';
    counts[kind] += 1;
  }
  const eligible = rows.filter((row) => row.eligible);
  return {
    available: available.size,
    packages: eligible.length,
    devices: present.length,
    supported: counts.offer + counts.current,
    total: present.length - counts.windows - counts.firmware,
    without: counts.noPackage + counts.notOffered,
    unchecked: counts.unsupported + counts.incomplete + counts.unknown,
    windows: counts.windows + counts.firmware,
    automatic: eligible.filter((row) => !row.requiresCustomSelection).length,
    custom: eligible.filter((row) => row.requiresCustomSelection).length,
  };
}

// The selection handed to the download dialog: all automatic rows, or the chosen keys.
export function buildSelection(rows, keys = null) {
  const chosen = keys === null
    ? rows.filter((row) => row.eligible && !row.requiresCustomSelection)
    : rows.filter((row) => row.eligible && keys.has(row.key));
  return {
    standardIds: chosen.filter((row) => row.kind === 'standard').map((row) => row.standardId),
    catalogSelections: chosen.filter((row) => row.kind === 'catalog').map((row) => ({ ...row.catalogSelection })),
  };
}

export const isEmptySelection = (selection) => selection.standardIds.length + selection.catalogSelections.length === 0;

export const isAttentionRow = (row) => row.devices.some(needsAttention);

// The lower-case text a search is matched against, built once per row and language.
const searchTexts = new WeakMap();

function searchText(row, language, locale) {
  const cached = searchTexts.get(row);
  if (cached?.language === language) return cached.text;
  const parts = [row.kind === 'device' ? shownDeviceName(row.devices[0], language) : row.title, row.source, row.version];
  for (const device of row.devices) parts.push(shownDeviceName(device, language), device.id, ...(device.hardwareIds ?? []));
  const text = parts.filter((part) => typeof part === 'string').join('\n').toLocaleLowerCase(locale);
  searchTexts.set(row, { language, text });
  return text;
}

export function filterRows(rows, { filter, search, selected, language, locale = language }) {
  const needle = search.trim().toLocaleLowerCase(locale);
  return rows.filter((row) => {
    if (filter === 'available' && !row.eligible) return false;
    if (filter === 'attention' && !isAttentionRow(row)) return false;
    if (filter === 'selected' && !selected.has(row.key)) return false;
    return needle === '' || searchText(row, language, locale).includes(needle);
  });
}

// What, when it changes, empties the selection and leaves custom mode.
export const resultsSignature = (rows, attentionDevices) => `${attentionDevices}\n${rows.map((row) =>
  `${row.key}\t${row.version}\t${row.eligible}\t${row.requiresCustomSelection === true}\t${row.nativeReviewRequired === true}`).join('\n')}`;

export const INITIAL_VIEW = Object.freeze({ custom: false, selected: new Set(), filter: 'all', search: '' });

export function resetView(view, attentionDevices) {
  let { filter } = view;
  if (filter === 'selected') filter = 'available';
  if (filter === 'attention' && attentionDevices === 0) filter = 'all';
  return { ...view, custom: false, selected: new Set(), filter };
}

// The heights the list draws a row at, so that only the rows in view need to be drawn: a title
// line and a source line, then per device its name or status line, its versions line and, for a
// device a driver may repair, a two-line repair note.
export const ROW_PADDING = 16;
export const LINE_HEIGHT = 20;

export function rowLines(row) {
  let lines = 2;
  for (const device of row.devices) {
    if (row.kind !== 'device' || problemOf(device) !== 0) lines += 1;
    lines += 1;
    if (isRepairable(device)) lines += 2;
  }
  return lines;
}

export const rowHeight = (row) => ROW_PADDING + rowLines(row) * LINE_HEIGHT;

// Why the header's "Download all" and "Custom" are disabled, as text keys (null while enabled): a
// disabled button says why, and the first reason that holds is the one the user can act on.
export function actionReasons({ busy, desktop, automatic, eligible }) {
  const common = busy ? 'workspace.settings.afterOperation' : !desktop ? 'label.unified.previewOnly' : null;
  if (common) return { downloadAll: common, custom: common };
  return {
    downloadAll: automatic > 0 ? null : eligible > 0 ? 'label.unified.customOnly' : 'label.unified.nothingOffered',
    custom: eligible > 0 ? null : 'label.unified.nothingOffered',
  };
}
