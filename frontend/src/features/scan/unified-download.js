// The unified download: a selection of standard offers and catalog candidates, downloaded as a
// sequence of groups, each with its own fresh review. Groups that need nothing from the user run
// one after another; the sequence pauses for a licence, a catalog approval or a confirmation, and
// stops at the first group that does not fully succeed. Files only: nothing is installed here.
//
// `send(command, args)` resolves with the answer or rejects with the failure text.

import { failureText } from '../../app/busy-retry.js';
import { SOURCE_REVIEWS } from '../../shared/generated/sources.js';
import { batchDownloads } from '../../shared/offers.js';
import { executionProblem, licensedUpdates, prepareRequest } from '../../shared/review/plans.js';

export const MAX_SELECTION_ENTRIES = 512;
export const MAX_CATALOG_GROUP = 16;
export const MAX_QUERY_ID_LENGTH = 100;

export const INVALID_SELECTION = 'Invalid download selection';
export const INVALID_SELECTION_SIZE = 'Invalid download selection size';
export const SELECTION_GONE = 'This download selection is no longer available';
export const UNSUPPORTED_SOURCE = 'Unsupported download source';
export const INVALID_CATALOG_SELECTION = 'Invalid catalog selection';
export const NOTHING_SELECTED = 'Select at least one available download';
export const REVIEW_MISMATCH = 'The review does not match the selected downloads or has expired.';
export const REVIEW_EXPIRED = 'This review expired or does not match the selection';
export const NO_CATALOG_PACKAGES = 'No catalog packages in this review can be downloaded';
export const APPROVE_FIRST = 'Confirm the reviewed catalog download first';
export const ACCEPT_FIRST = 'Accept the license terms before downloading';
export const MIXED_SOURCES = 'Mixed-source batches are not supported';
export const RESULT_UNAVAILABLE = 'The download result is unavailable. Refresh Activity before trying again.';

// What each catalog package's verification status means to the user.
export const CATALOG_STATUS_TEXTS = {
  metadataVerified: 'Metadata verified; installation compatibility pending',
  notApplicable: 'Package not applicable to the selected device',
  failed: 'Package verification failed',
  cachedUnverified: 'Saved download — verification must be repeated',
};

const CANONICAL_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DOWNLOAD_SOURCES = ['windows-update', 'manufacturer-catalog', ...Object.keys(SOURCE_REVIEWS)];

const fail = (error) => ({ groups: [], error });

// The groups of a selection: the standard batches first, then the catalog selections in groups of
// at most 16, in selection order; or the first problem found, and no group.
export function buildGroups(selection, offers) {
  const { standardIds, catalogSelections } = selection ?? {};
  if (!Array.isArray(standardIds) || !Array.isArray(catalogSelections)) return fail(INVALID_SELECTION);
  if (new Set(standardIds).size !== standardIds.length || standardIds.length + catalogSelections.length > MAX_SELECTION_ENTRIES) {
    return fail(INVALID_SELECTION_SIZE);
  }
  const chosen = [];
  for (const id of standardIds) {
    const named = offers.filter((offer) => offer.id === id);
    if (named.length !== 1 || named[0].canDownload !== true || named[0].ignored === true) return fail(SELECTION_GONE);
    chosen.push(named[0]);
  }
  const byId = new Map(chosen.map((offer) => [offer.id, offer]));
  const batches = batchDownloads(chosen);
  if (batches.flat().length !== chosen.length) return fail(UNSUPPORTED_SOURCE);
  const updates = new Set();
  for (const entry of catalogSelections) {
    const { queryId, updateId } = entry ?? {};
    if (typeof queryId !== 'string' || queryId === '' || queryId.length > MAX_QUERY_ID_LENGTH ||
      typeof updateId !== 'string' || !CANONICAL_UUID.test(updateId) || updates.has(updateId)) {
      return fail(INVALID_CATALOG_SELECTION);
    }
    updates.add(updateId);
  }
  const groups = batches.map((ids) => ({ kind: 'standard', offers: ids.map((id) => byId.get(id)) }));
  for (let start = 0; start < catalogSelections.length; start += MAX_CATALOG_GROUP) {
    const selections = catalogSelections.slice(start, start + MAX_CATALOG_GROUP)
      .map(({ queryId, updateId }) => ({ queryId, updateId }));
    groups.push({ kind: 'catalog', selections });
  }
  if (groups.length === 0) return fail(NOTHING_SELECTED);
  return { groups, error: null };
}

export function reviewRequest(group) {
  if (group.kind === 'catalog') return { command: 'prepare_catalog_packages', args: { selections: group.selections } };
  return prepareRequest(group.offers);
}

const isLater = (expiresAt, now) => typeof expiresAt === 'number' && Number.isFinite(expiresAt) && expiresAt > now;
const hasId = (review) => typeof review?.id === 'string' && review.id !== '';
const distinct = (ids) => new Set(ids).size === ids.length;

// Whether a review answers exactly this group and has not expired; `now` in Unix seconds.
export function reviewMatches(group, review, now) {
  if (!hasId(review) || !isLater(review.expiresAt, now)) return false;
  if (group.kind === 'catalog') {
    const { packages, skipped } = review;
    if (!Array.isArray(packages) || !Array.isArray(skipped) || packages.length > MAX_CATALOG_GROUP) return false;
    const wanted = new Set(group.selections.map((entry) => entry.updateId));
    const ids = packages.map((item) => String(item?.updateId ?? '').toLowerCase());
    return distinct(ids) && ids.every((id) => wanted.has(id)) && packages.length + skipped.length > 0;
  }
  const { updates } = review;
  if (!Array.isArray(updates) || updates.length !== group.offers.length) return false;
  const ids = updates.map((update) => update?.id);
  return distinct(ids) && updates.every((update) =>
    group.offers.some((offer) => offer.id === update.id && offer.source === update.source));
}

const isBlank = (text) => typeof text !== 'string' || text.trim() === '';

export function needsConfirmation(group, review) {
  if (group.kind === 'catalog') return true;
  if (group.offers.some((offer) => SOURCE_REVIEWS[offer.source]?.ask === true)) return true;
  return review.requiresAdmin === true || (review.warnings ?? []).length > 0 ||
    review.updates.some((update) => !isBlank(update.eulaText));
}

export const hasLicense = (review) => (review.updates ?? []).some((update) => !isBlank(update.eulaText));

// The command that carries out a group's review, or the problem that keeps it from being sent.
export function executeRequest(group, review, accepted, now) {
  if (!reviewMatches(group, review, now)) return { problem: REVIEW_EXPIRED };
  if (group.kind === 'catalog') {
    if (review.packages.length === 0) return { problem: NO_CATALOG_PACKAGES };
    if (accepted !== true) return { problem: APPROVE_FIRST };
    return { command: 'execute_catalog_packages', args: { reviewId: review.id, confirmed: true } };
  }
  // The plan rules ask for the licence only of updates that carry its text; blank text needs none.
  const licensed = licensedUpdates(review).some((update) => !isBlank(update.eulaText));
  if (executionProblem(review, { action: 'download', accepted: accepted || !licensed, now }) !== null) return { problem: ACCEPT_FIRST };
  const source = review.updates[0].source;
  if (!review.updates.every((update) => update.source === source)) return { problem: MIXED_SOURCES };
  if (!DOWNLOAD_SOURCES.includes(source)) return { problem: UNSUPPORTED_SOURCE };
  const vendor = SOURCE_REVIEWS[source];
  if (!vendor) return { command: 'execute_plan', args: { planId: review.id, action: 'download', acceptEula: accepted === true } };
  if (vendor.confirm) return { command: vendor.execute, args: { planId: review.id, confirmed: true } };
  return { command: vendor.execute, args: { planId: review.id, acceptEula: accepted === true } };
}

const reviewedIds = (group, review) =>
  (group.kind === 'catalog' ? review.packages.map((item) => item.updateId) : review.updates.map((update) => update.id));

export function isCompleteSuccess(group, review, result) {
  const reviewed = reviewedIds(group, review).map((id) => String(id).toLowerCase());
  const entries = group.kind === 'catalog' ? result.packages : result.updates;
  if (reviewed.length === 0 || !Array.isArray(entries) || entries.length !== reviewed.length) return false;
  const ids = entries.map((entry) => String((group.kind === 'catalog' ? entry?.updateId : entry?.id) ?? '').toLowerCase());
  if (!distinct(ids) || !ids.every((id) => reviewed.includes(id))) return false;
  if (group.kind === 'catalog') return result.cancelled !== true && entries.every((entry) => entry.status === 'metadataVerified');
  return result.outcome === 'success' &&
    entries.every((entry) => ['downloaded', 'succeeded'].includes(String(entry.result ?? '').toLowerCase()));
}

// Standard: the sum of the sizes when every size is known; catalog: the total when above 0.
export function downloadSize(group, review) {
  if (group.kind === 'catalog') return review.totalBytes > 0 ? review.totalBytes : null;
  const sizes = review.updates.map((update) => update.sizeBytes);
  return sizes.length > 0 && sizes.every((size) => typeof size === 'number' && size > 0) ? sizes.reduce((a, b) => a + b, 0) : null;
}

const IDLE = Object.freeze({
  index: 0, review: null, accepted: false, working: null, error: null, result: null, results: [], skipped: [],
  processed: 0, started: false, stopped: false,
});

// `desktop` tells whether the dialog runs in the desktop application; `onGroupDone` and
// `onClosed` reach the main controller.
export function createUnifiedDownload({ selection, offers, send, desktop, now = () => Math.floor(Date.now() / 1000), onGroupDone, onClosed }) {
  const { groups, error } = buildGroups(selection, offers);
  let state = { ...IDLE, groups, error };
  const run = { live: true, busy: false };
  const listeners = new Set();
  let reviewOf = null;

  function set(patch) {
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
  }

  const canRun = () => desktop && run.live && !run.busy && !state.stopped;

  async function call(command, args) {
    run.busy = true;
    try {
      return await send(command, args);
    } finally {
      run.busy = false;
    }
  }

  async function prepare(index, autoContinue) {
    const group = groups[index];
    if (!canRun() || group === undefined) return;
    set({ working: 'prepare', error: null, review: null, result: null, accepted: false, index });
    const { command, args } = reviewRequest(group);
    let review;
    try {
      review = await call(command, args);
    } catch (failure) {
      if (run.live) set({ working: null, error: failureText(failure) });
      return;
    }
    if (!run.live) return;
    if (state.stopped) {
      set({ working: null });
      return;
    }
    if (!reviewMatches(group, review, now())) {
      set({ working: null, error: REVIEW_MISMATCH });
      return;
    }
    reviewOf = index;
    set({ working: null, review, skipped: group.kind === 'catalog' ? [...state.skipped, ...review.skipped] : state.skipped });
    if (autoContinue && !needsConfirmation(group, review)) await execute(false);
  }

  async function execute(accepted = state.accepted) {
    const { index, review } = state;
    const group = groups[index];
    if (!canRun() || review === null || reviewOf !== index) return;
    const formed = executeRequest(group, review, accepted, now());
    if (formed.problem) {
      set({ error: formed.problem });
      return;
    }
    set({ started: true, working: 'download', error: null, review: null });
    let result;
    try {
      result = await call(formed.command, formed.args);
      if (result === null || typeof result !== 'object' || (!Array.isArray(result.packages) && !Array.isArray(result.updates))) {
        throw new Error(RESULT_UNAVAILABLE);
      }
    } catch (failure) {
      if (run.live) set({ working: null, accepted: false, error: failureText(failure) });
      return;
    }
    if (!run.live) return;
    set({ working: null, accepted: false, result, results: [...state.results, { group, result }], processed: index + 1 });
    onGroupDone?.();
    if (isCompleteSuccess(group, review, result) && !state.stopped && index + 1 < groups.length) await prepare(index + 1, true);
  }

  function reviewNext() {
    const next = state.index + 1;
    if (next >= groups.length || state.working !== null) return Promise.resolve();
    set({ processed: Math.max(state.processed, next) });
    return prepare(next, state.started);
  }

  async function cancel() {
    if (state.stopped) return;
    const inFlight = run.busy;
    set({ stopped: true, review: null, accepted: false });
    if (!inFlight) return;
    try {
      await send('cancel_operation', {});
    } catch (failure) {
      if (run.live) set({ error: failureText(failure) });
    }
  }

  function close() {
    if (run.busy || !run.live) return;
    run.live = false;
    onClosed?.();
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Opening prepares the first group at once, without continuing by itself.
    open: () => (state.error === null && groups.length > 0 ? prepare(0, false) : Promise.resolve()),
    prepare,
    execute: () => execute(state.accepted),
    reviewNext,
    accept: (accepted) => set({ accepted: accepted === true }),
    cancel,
    close,
    // The page went away without closing: answers still on their way are dropped.
    drop: () => { run.live = false; },
  };
}
