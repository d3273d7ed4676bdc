// How the Activity page reads the feed and what it accepts back from an export: the outcome label
// of an entry, its icon, and the checks an export answer must pass before the page shows it.

export const MAX_EXPORT_ENTRIES = 1_000;
export const MAX_EXPORT_TIME = 253_402_300_799;
export const MAX_REDACTIONS_PER_ENTRY = 6;
export const MAX_EXPORT_PATH = 32_767;
export const MAX_EXPORT_BYTES = 2_097_152;

export const INVALID_EXPORT = 'The activity export returned an invalid result.';

const OUTCOME_KEYS = {
  skipped: 'workspace.activity.outcome.skipped',
  blocked: 'workspace.activity.outcome.blocked',
  success: 'workspace.activity.outcome.completed',
  succeeded: 'workspace.activity.outcome.completed',
  failed: 'workspace.activity.outcome.failed',
  cancelled: 'workspace.activity.outcome.cancelled',
  canceled: 'workspace.activity.outcome.cancelled',
  interrupted: 'workspace.activity.outcome.interrupted',
  pending: 'workspace.activity.outcome.pending',
  pendingRestart: 'workspace.activity.outcome.pendingRestart',
  uncertain: 'workspace.activity.outcome.uncertain',
};

// The key of an entry's outcome label; a partial search covered part of the sources, a partial
// anything else did part of its work.
export function outcomeKey(entry) {
  if (entry.outcome === 'partial') {
    return entry.kind === 'search' ? 'workspace.activity.outcome.partialCoverage' : 'workspace.activity.outcome.partial';
  }
  return Object.hasOwn(OUTCOME_KEYS, entry.outcome) ? OUTCOME_KEYS[entry.outcome] : 'workspace.activity.outcome.recorded';
}

const KIND_ICONS = { download: 'download', search: 'refresh', 'restore-point': 'shield' };

export function entryIcon(entry) {
  if (entry.outcome === 'failed') return 'warning';
  return Object.hasOwn(KIND_ICONS, entry.kind) ? KIND_ICONS[entry.kind] : 'search';
}

const countIn = (value, low, high) => Number.isSafeInteger(value) && value >= low && value <= high;

export function isValidExport(result) {
  if (result === null || typeof result !== 'object') return false;
  if (!countIn(result.entryCount, 0, MAX_EXPORT_ENTRIES)) return false;
  if (!countIn(result.exportedAt, 0, MAX_EXPORT_TIME)) return false;
  if (!countIn(result.redactedFieldCount, 0, MAX_REDACTIONS_PER_ENTRY * result.entryCount)) return false;
  if (result.status === 'cancelled') return result.path === null && result.bytes === 0;
  if (result.status === 'saved') {
    return typeof result.path === 'string' && result.path.length > 0 && result.path.length <= MAX_EXPORT_PATH &&
      countIn(result.bytes, 1, MAX_EXPORT_BYTES);
  }
  return false;
}

export const ERROR_KEYS = {
  refresh: 'workspace.activity.error.refresh',
  export: 'workspace.activity.error.export',
  clear: 'workspace.activity.error.clear',
  undo: 'workspace.activity.error.undo',
};
