// The Scan screen's arithmetic: which phase it shows, the exact and the estimated progress, the
// catalog counts, the remaining-time estimate with its stored full-scan duration, and the
// devices found so far. Everything takes its clock as an argument.

export const SCAN_STAGES = ['inventory', 'windowsUpdate', 'catalog', 'individualDrivers', 'manufacturerPacks', 'results'];
export const TOTAL_CHECKS = SCAN_STAGES.length;
const PROGRESS_STATES = ['running', 'completed', 'failed'];
const SCANNING_PHASES = ['inventory', 'sources', 'catalog'];
const CATALOG_KINDS = ['hardware-catalog', 'catalog-resolution'];
const SEARCH_KINDS = ['search', 'search-resume'];

export function displayedPhase({ status, scanPhase, catalogActivity }) {
  const kind = status.operation?.kind;
  if (catalogActivity || CATALOG_KINDS.includes(kind)) return 'catalog';
  if (SEARCH_KINDS.includes(kind)) return status.scanProgress?.stage === 'inventory' ? 'inventory' : 'sources';
  if (scanPhase === 'idle' && status.search) return 'results';
  return scanPhase;
}

export const isScanningPhase = (phase) => SCANNING_PHASES.includes(phase);

export function isConsistentProgress(progress) {
  return progress != null && progress.totalChecks === TOTAL_CHECKS && Number.isInteger(progress.completedChecks) &&
    SCAN_STAGES.includes(progress.stage) && PROGRESS_STATES.includes(progress.state);
}

// A whole percentage, or null when the progress does not say.
export function exactProgress(progress, scanning) {
  if (!isConsistentProgress(progress)) return null;
  if (scanning && progress.state !== 'running') return null;
  const index = SCAN_STAGES.indexOf(progress.stage);
  if (progress.state === 'completed') {
    return progress.stage === 'results' && progress.completedChecks === TOTAL_CHECKS ? 100 : null;
  }
  return progress.completedChecks === index ? Math.round((100 * index) / TOTAL_CHECKS) : null;
}

// The estimate between stage changes: it eases towards the next check's share without reaching it.
export const ESTIMATE_TICK_MS = 100;
export const ESTIMATE_TICK_REDUCED_MS = 1_000;
const SLOW_STAGE_TAU_MS = 45_000;
const STAGE_TAU_MS = 12_000;
const ESTIMATE_RATE_PER_MS = 0.028;
const ESTIMATE_CEILING = 99;

export function estimateTarget(progress, stageMs) {
  if (progress.state !== 'running') return exactProgress(progress, false);
  const base = (progress.completedChecks / TOTAL_CHECKS) * 100;
  const cap = Math.min(ESTIMATE_CEILING, ((progress.completedChecks + 1) / TOTAL_CHECKS) * 100 - 1);
  const tau = progress.stage === 'windowsUpdate' ? SLOW_STAGE_TAU_MS : STAGE_TAU_MS;
  return Math.min(cap, base + (cap - base) * (1 - Math.exp(-stageMs / tau)));
}

// One step of the shown value: never backwards, never past the target, never above 99.
export function advanceEstimate(shown, target, elapsedMs) {
  if (target === null) return shown;
  const step = ESTIMATE_RATE_PER_MS * Math.min(elapsedMs, ESTIMATE_TICK_MS);
  const next = Math.min(shown + step, target, ESTIMATE_CEILING);
  return Math.round(Math.max(shown, next) * 10) / 10;
}

// The tracker of the estimate, restarted whenever the stage, the check count or the state change.
export function restartEstimate(previous, progress, now) {
  const exact = exactProgress(progress, false);
  const keep = previous && progress.completedChecks >= previous.fromChecks && previous.shown !== null;
  return { stageStart: now, fromChecks: progress.completedChecks, shown: keep ? previous.shown : exact };
}

// The value to show: the estimate when it exists and still applies, else the exact progress.
export function shownProgress(estimate, progress) {
  const exact = exactProgress(progress, true);
  if (exact === null) return { value: null, estimated: false };
  if (!estimate || estimate.shown === null || progress.completedChecks < estimate.fromChecks || estimate.shown >= 100) {
    return { value: exact, estimated: true };
  }
  return { value: Math.round(estimate.shown), estimated: true };
}

// Catalog phase: counts from the assessment when there is one, else from the catalog search.
export function catalogCounts({ operation, assessment, report }) {
  if (operation?.kind === 'catalog-resolution') {
    return { completed: operation.completedBytes, total: operation.totalBytes, assessment: true };
  }
  if (assessment) return { completed: assessment.completed, total: assessment.total, assessment: true };
  if (report) {
    return { completed: report.completedQueryCount + report.failedQueryCount, total: report.queryCount, assessment: false };
  }
  return null;
}

// The catalog queries of a finished search that failed, or null when none did.
export function catalogFailure(report) {
  if (!report || report.running === true || report.cancelled === true) return null;
  const { failedQueryCount: failed, queryCount: total } = report;
  if (!isCount(failed) || !isCount(total) || failed === 0 || failed > total) return null;
  return { failed, total };
}

export function catalogPercent(counts) {
  if (!counts) return null;
  const { completed, total } = counts;
  if (!Number.isFinite(completed) || !Number.isFinite(total) || total <= 0 || completed < 0 || completed > total) return null;
  return Math.floor((completed / total) * 1000) / 10;
}

export const CATALOG_CLIMB_MS = 50;
const CATALOG_CLIMB_SHARE = 0.22;
const CATALOG_CLIMB_MIN = 0.1;

export function climbCatalog(shown, target) {
  if (target === null || shown === null || target < shown) return target;
  return Math.min(target, shown + Math.max(CATALOG_CLIMB_MIN, (target - shown) * CATALOG_CLIMB_SHARE));
}

// Remaining time. A stage's own pace wins once it has enough completed checks; otherwise the
// last full scan's duration; a long silence means no estimate at all.
const QUIET_LIMIT_MS = 30_000;
const MIN_PACE_CHECKS = 5;
const MIN_PACE_STAGE_MS = 5_000;
export const MIN_SCAN_MS = 5_000;
export const MAX_SCAN_MS = 3_600_000;
const ROUND_TO_S = 10;
const MIN_STAGE_ESTIMATE_S = 10;

export function remainingTime({ elapsed, stageTime, quiet, completed, total, previous }) {
  if (quiet >= QUIET_LIMIT_MS) return null;
  if (completed >= MIN_PACE_CHECKS && total > completed && stageTime >= MIN_PACE_STAGE_MS) {
    const remaining = (stageTime * (total - completed)) / completed;
    if (remaining <= MAX_SCAN_MS) {
      return { kind: 'stage', seconds: Math.max(MIN_STAGE_ESTIMATE_S, Math.ceil(remaining / 10_000) * ROUND_TO_S) };
    }
  }
  if (previous >= MIN_SCAN_MS && previous <= MAX_SCAN_MS) {
    const remaining = previous - elapsed;
    if (remaining < MIN_SCAN_MS) return null;
    return { kind: 'lastScan', seconds: Math.ceil(remaining / 10_000) * ROUND_TO_S };
  }
  return { kind: 'calculating' };
}

export function durationWords(seconds) {
  return seconds < 60 ? { key: 'scanTime.seconds', count: seconds } : { key: 'scanTime.minutes', count: Math.ceil(seconds / 60) };
}

// The stored duration of the last complete scan.
export const DURATION_KEY = 'quillet-driver.full-scan-duration.v1';
const DURATION_MAX_AGE_MS = 1_209_600_000;

export function readDurationRecord(raw, nowMs, scannedAt) {
  let record;
  try {
    record = JSON.parse(raw);
  } catch {
    return null;
  }
  if (record === null || typeof record !== 'object') return null;
  const { duration, at } = record;
  if (!Number.isFinite(duration) || duration < MIN_SCAN_MS || duration > MAX_SCAN_MS) return null;
  if (!Number.isFinite(at) || at > nowMs || nowMs - at >= DURATION_MAX_AGE_MS) return null;
  if (scannedAt !== undefined && record.scannedAt !== scannedAt) return null;
  return record;
}

export const durationRecordText = (duration, nowMs, scannedAt) => JSON.stringify({ duration, at: nowMs, scannedAt });

// Devices with an update option, by lower-case identifier; the first version seen wins.
export function devicesFound({ status, ignoredDevices, eligibleOffers, shortlist }) {
  const inventory = new Map((status.inventory?.devices ?? []).map((device) => [device.id.toLowerCase(), device]));
  const ignored = new Set(ignoredDevices.map((id) => id.toLowerCase()));
  const found = new Map();
  const add = (deviceId, version) => {
    if (typeof deviceId !== 'string') return;
    const id = deviceId.toLowerCase();
    const device = inventory.get(id);
    if (!device || found.has(id) || ignored.has(id)) return;
    found.set(id, { name: device.name, version: version ?? null });
  };
  if (!SEARCH_KINDS.includes(status.operation?.kind)) {
    for (const offer of eligibleOffers) for (const id of offer.deviceIds ?? []) add(id, offer.version);
    for (const { deviceId, version } of shortlist ?? []) add(deviceId, version);
  }
  for (const entry of status.operation?.found ?? []) add(entry.deviceId, entry.version);
  return found;
}

// The candidate resolution's answers must add up and keep moving; the texts fail the scan.
export const INVALID_ASSESSMENT = 'Invalid catalog assessment progress; scan again.';
export const STALLED_ASSESSMENT = 'Catalog assessment made no progress. Resume the remaining checks.';

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

export function assessmentProblem(previous, answer) {
  const { completed, total, pending } = answer ?? {};
  if (!isCount(completed) || !isCount(total) || !isCount(pending) || completed > total || completed + pending !== total) {
    return INVALID_ASSESSMENT;
  }
  if (previous && completed <= previous.completed) return STALLED_ASSESSMENT;
  return null;
}
