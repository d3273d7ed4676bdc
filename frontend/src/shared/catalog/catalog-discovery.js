// The rules of the catalog discovery panel: whether a hardware catalog state belongs to the
// inventory on screen, what it counts, and which search the panel may offer.

// A state over these bounds comes from a damaged or foreign store and is never shown.
export const MAX_CATALOG_QUERIES = 4_096;
export const MAX_CATALOG_ROUTES = 20_000;
export const QUERIES_SHOWN_STEP = 20;
export const ROUTES_SHOWN_STEP = 25;
export const ROWS_SHOWN_PER_QUERY = 10;
export const CATALOG_FOLLOW_MS = 1_000;

export const DIFFERENT_INVENTORY = 'Catalog discovery belongs to a different inventory. Scan again before continuing.';
export const UNNAMED_COMPONENT = 'Unnamed component';

const ROUTE_LABELS = {
  catalogSearch: 'Included in catalog search',
  catalogDeferred: 'Deferred by search capacity',
  osManaged: 'Managed by Windows',
  firmwareManaged: 'Separate firmware workflow',
  processorManaged: 'Processor serviced by Windows',
  noHardwareIds: 'No model Hardware IDs available',
  unsupportedHardwareIds: 'Model ID format not supported',
  nonPresent: 'Not currently connected',
};
const UNKNOWN_ROUTE = 'Device identity needs attention';

const QUERY_LABELS = { pending: 'Pending', checked: 'Checked', failed: 'Failed' };

const isIndex = (value, count) => Number.isInteger(value) && value >= 0 && value < count;

export function isCatalogStateValid(state, inventory) {
  if (state === null || typeof state !== 'object' || inventory == null) return false;
  const deviceCount = Array.isArray(inventory.devices) ? inventory.devices.length : 0;
  const { queries, routes } = state;
  if (state.inventoryScannedAt !== inventory.scannedAt || !Array.isArray(queries) || !Array.isArray(routes)) return false;
  if (queries.length > MAX_CATALOG_QUERIES || routes.length > MAX_CATALOG_ROUTES || state.queryCount !== queries.length) {
    return false;
  }
  const queriesFit = queries.every((query) => query !== null && typeof query === 'object' &&
    Array.isArray(query.deviceIndices) && query.deviceIndices.every((index) => isIndex(index, deviceCount)));
  return queriesFit && routes.every((route) => route !== null && typeof route === 'object' && isIndex(route.inventoryIndex, deviceCount));
}

// An answer of the state command: nothing stays nothing, a state must fit the inventory.
export function acceptedState(answer, inventory) {
  if (answer == null) return null;
  if (!isCatalogStateValid(answer, inventory)) throw new Error(DIFFERENT_INVENTORY);
  return answer;
}

export function discoveryCounts(state) {
  const pending = state.queries.filter((query) => query.status === 'pending').length;
  const rows = state.queries.reduce((sum, query) => sum + (Array.isArray(query.rows) ? query.rows.length : 0), 0);
  const truncated = state.queries.some((query) => query.hasMore === true);
  return {
    checked: state.completedQueryCount, total: state.queryCount, pending, failed: state.failedQueryCount, rows, truncated,
  };
}

export function hasSomethingToSearch(counts) {
  return counts.pending > 0 || counts.failed > 0 || counts.truncated;
}

export function searchButtonLabel(counts) {
  if (counts.pending === 0) return 'Retry failed queries';
  return counts.checked === 0 && counts.failed === 0 ? 'Search Microsoft catalog' : 'Continue catalog search';
}

// The closing note once nothing works: a stopped search, or a complete one.
export function outcomeNote(state, counts) {
  if (state.cancelled === true) return 'Search stopped. The remaining queries have not been checked.';
  if (counts.pending === 0 && counts.failed === 0 && !counts.truncated) {
    return 'The planned queries have been checked. This does not establish that every driver is up to date.';
  }
  return null;
}

export function canSearch(panel) {
  return panel.live && panel.desktop && !panel.searching && !panel.loading && !panel.busy && !panel.externalRunning &&
    panel.consent && panel.inventory != null && panel.state != null && panel.state.running !== true &&
    panel.loadError === null && panel.searchError === null;
}

export const routeLabel = (status) => ROUTE_LABELS[status] ?? UNKNOWN_ROUTE;
export const queryLabel = (status) => QUERY_LABELS[status] ?? QUERY_LABELS.pending;

// The distinct names of the devices a query serves, in inventory order of first mention.
export function queryDeviceNames(query, devices) {
  const names = query.deviceIndices.map((index) => {
    const name = devices[index]?.name;
    return typeof name === 'string' && name.trim() !== '' ? name : null;
  });
  return [...new Set(names)];
}
