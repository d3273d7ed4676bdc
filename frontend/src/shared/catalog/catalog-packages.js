// The rules of the catalog package review: the candidates of a catalog search, the search and
// pages over them, the bounded selection, the review's expiry, and how a package result reads.
import { isCatalogStateValid } from './catalog-discovery.js';

// The back end prepares at most this many packages in one review.
export const MAX_SELECTED_PACKAGES = 16;
export const PACKAGES_PER_PAGE = 16;
export const REVIEW_CLOCK_MS = 1_000;

export const SCAN_AGAIN_FOR_REVIEW = 'Scan again before starting a download review.';

const STATUS_TEXTS = {
  metadataVerified: 'Metadata verified; installation compatibility pending',
  notApplicable: 'Package not applicable to the selected device',
  failed: 'Package verification failed',
  cachedUnverified: 'Saved download — verification must be repeated',
};
export const packageStatusText = (status) => STATUS_TEXTS[status] ?? STATUS_TEXTS.failed;

const lower = (value) => (typeof value === 'string' ? value.toLowerCase() : '');

// One candidate per update, in query and row order: the first row gives its fields and query,
// every other query of the same update adds its devices.
export function packageCandidates(catalogState) {
  const candidates = new Map();
  for (const query of Array.isArray(catalogState?.queries) ? catalogState.queries : []) {
    if (query?.status !== 'checked' || !Array.isArray(query.rows)) continue;
    const indices = Array.isArray(query.deviceIndices) ? query.deviceIndices : [];
    for (const row of query.rows) {
      const id = lower(row?.updateId);
      if (id === '') continue;
      const held = candidates.get(id);
      if (held) {
        for (const index of indices) if (!held.deviceIndices.includes(index)) held.deviceIndices.push(index);
        continue;
      }
      candidates.set(id, {
        id, updateId: row.updateId, title: row.title, version: row.version ?? null, bytes: row.bytes, queryId: query.id,
        deviceIndices: [...new Set(indices)],
      });
    }
  }
  return [...candidates.values()];
}

const deviceNames = (candidate, devices) => [...new Set(candidate.deviceIndices
  .map((index) => devices[index]?.name).filter((name) => typeof name === 'string' && name !== ''))];

// The distinct installed versions of a candidate's devices; null stands for one not reported.
export const installedVersions = (candidate, devices) => [...new Set(candidate.deviceIndices
  .filter((index) => devices[index] !== undefined)
  .map((index) => (typeof devices[index].driverVersion === 'string' && devices[index].driverVersion !== ''
    ? devices[index].driverVersion : null)))];

export function describeCandidate(candidate, devices) {
  return { ...candidate, names: deviceNames(candidate, devices), installed: installedVersions(candidate, devices) };
}

export function filterCandidates(candidates, filterText, devices) {
  const words = filterText.toLowerCase().split(/\s+/).filter((word) => word !== '');
  if (words.length === 0) return candidates;
  return candidates.filter((candidate) => {
    const text = [candidate.title ?? '', candidate.version ?? '', ...deviceNames(candidate, devices)].join(' ').toLowerCase();
    return words.every((word) => text.includes(word));
  });
}

export const pageCount = (count) => Math.max(1, Math.ceil(count / PACKAGES_PER_PAGE));
export const clampPage = (page, count) => Math.min(Math.max(0, page), pageCount(count) - 1);
export const pageOf = (list, page) => list.slice(page * PACKAGES_PER_PAGE, (page + 1) * PACKAGES_PER_PAGE);

export function toggleSelected(selection, id, ticked) {
  if (!ticked) return selection.filter((chosen) => chosen !== id);
  if (selection.includes(id) || selection.length >= MAX_SELECTED_PACKAGES) return selection;
  return [...selection, id];
}

export const selectPage = (pageItems) => pageItems.slice(0, MAX_SELECTED_PACKAGES).map((candidate) => candidate.id);

// What the back end is asked to check: the chosen candidates that still exist, or nothing.
export function selectionsToCheck(candidates, selection) {
  const chosen = candidates.filter((candidate) => selection.includes(candidate.id))
    .map((candidate) => ({ queryId: candidate.queryId, updateId: candidate.updateId }));
  return chosen.length >= 1 && chosen.length <= MAX_SELECTED_PACKAGES ? chosen : null;
}

export const isReviewExpired = (review, nowMs) => !Number.isFinite(review?.expiresAt) || review.expiresAt * 1000 <= nowMs;

export const canDownload = ({ disabled, working, review, approved, nowMs }) => !disabled && working === null &&
  review != null && !isReviewExpired(review, nowMs) && approved && Array.isArray(review.packages) && review.packages.length > 0;

// A package reads as verified only when its metadata, its whole payload and its security review all passed.
export const isVerifiedResult = (result) => result.status === 'metadataVerified' &&
  result.dmaRemappingReviewRequired !== true && result.payloadVerification?.status === 'verified';

// The installed side of a result's device line: "Driver missing", the version, or null when not reported.
export const resultInstalled = (device) => {
  if (device.missing === true) return 'Driver missing';
  return typeof device.installedVersion === 'string' && device.installedVersion !== '' ? device.installedVersion : null;
};

// The results command answers null before any download; a record in any other form shows nothing.
export const acceptedResults = (answer) => (answer !== null && typeof answer === 'object' && Array.isArray(answer.packages)
  ? answer : null);

export const reviewDialogOpen = (state) => state.selectionOpen === true || state.reviewRequest != null;

// The guard of the reviews started from the compatibility review and the Downloads screen: they
// may only start from the catalog search of the inventory on screen, and never beside a review.
export function packageReviewRefusal(state) {
  const inventory = state.status.inventory;
  const report = state.catalogReport;
  if (reviewDialogOpen(state) || inventory == null || report == null || !isCatalogStateValid(report, inventory) ||
    report.running === true) {
    return SCAN_AGAIN_FOR_REVIEW;
  }
  return null;
}
