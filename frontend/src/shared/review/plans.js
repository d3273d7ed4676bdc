// Rules of the plan road as the page applies them before it asks the back end: which selection
// one installation review may hold, when a reviewed plan may be carried out, and which actions a
// saved job offers. The back end checks everything again; these rules only keep the page from
// sending a request that it knows will be refused, since a refused execution uses the plan up.

import { SOURCE_REVIEWS } from '../generated/sources.js';
import { isReviewable, MAX_BATCH, VENDOR_SOURCES } from '../offers.js';

export const PLAN_COMMANDS = [
  'prepare_install', 'execute_plan', 'save_plan', 'prepare_saved_job', 'reconcile_saved_job', 'remove_saved_job',
];
export const JOB_COMMANDS = ['prepare_saved_job', 'reconcile_saved_job', 'remove_saved_job'];

export const PLAN_ACTIONS = ['download', 'install'];

// A job may be reviewed again only this many times.
export const MAX_JOB_ATTEMPTS = 10;
const OPEN_PHASES = ['running', 'pendingRestart', 'needsAttention'];
const REPREPARABLE_PHASES = ['needsReview', 'failed', 'partial'];
const UNRESOLVED_PHASES = ['pendingRestart', 'needsAttention'];

// The command and arguments that prepare a review of these offers, all of one reviewable set.
export function prepareRequest(offers) {
  const ids = offers.map((offer) => offer.id);
  if (ids.length === 0 || ids.some((id) => typeof id !== 'string' || id === '') || new Set(ids).size !== ids.length) return null;
  const vendor = SOURCE_REVIEWS[offers[0].source];
  if (!vendor) return { command: 'prepare_install', args: { ids } };
  return { command: vendor.prepare, args: vendor.batched ? { ids } : { id: ids[0] } };
}

// The command that carries a review out, chosen by the source of its first update.
export function executeRequest(plan, action, accepted) {
  const vendor = SOURCE_REVIEWS[plan.updates[0]?.source];
  if (!vendor) return { command: 'execute_plan', args: { planId: plan.id, action, acceptEula: accepted === true } };
  if (vendor.confirm) return { command: vendor.execute, args: { planId: plan.id, confirmed: true } };
  return { command: vendor.execute, args: { planId: plan.id, acceptEula: accepted === true } };
}

export const hasVendorUpdate = (plan) => plan.updates.some((update) => VENDOR_SOURCES.includes(update.source));

// The problem of a selection for one plan, as a text key, or null when it may be reviewed: one to
// twenty distinct Windows Update offers, one to twenty AMD chipset components to download, or one
// offer of a manufacturer catalog or another vendor source to download. Mixed sources never share
// a review.
export function planSelectionProblem(ids, offers, action = 'download') {
  if (ids.length < 1 || ids.length > MAX_BATCH || new Set(ids).size !== ids.length) return 'plans.selectionLimit';
  const byId = new Map(offers.map((offer) => [offer.id, offer]));
  const chosen = ids.map((id) => byId.get(id));
  if (chosen.some((offer) => offer === undefined)) return 'plans.selectionGone';
  if (chosen.every((offer) => offer.source === 'windows-update')) return null;
  if (chosen.length === 1 && chosen[0].source === 'manufacturer-catalog') return null;
  return isReviewable(chosen, action) ? null : 'plans.otherSource';
}

export const licensedUpdates = (plan) => plan.updates.filter((update) => typeof update.eulaText === 'string');

export const canInstallPlan = (plan) => plan.updates.length > 0 && plan.updates.every((update) => update.canInstall === true);

// Null when the plan may be carried out with this action, else the text key that says why not.
export function executionProblem(plan, { action, accepted, now }) {
  if (!PLAN_ACTIONS.includes(action)) return 'plans.chooseAction';
  if (plan.updates.length < 1 || plan.updates.length > MAX_BATCH) return 'plans.selectionLimit';
  if (!(now < plan.expiresAt)) return 'plans.expired';
  if (action === 'install' && !canInstallPlan(plan)) return 'plans.downloadOnly';
  if (licensedUpdates(plan).length > 0 && accepted !== true) return 'plans.acceptFirst';
  return null;
}

// What the saved-jobs list offers for one job: a fresh review of what remains, a check of an
// unconfirmed protected result, the operation report of a Windows Update attempt, the way to
// Recovery after an installation, and removal of an entry no worker may still be writing.
export function jobActions(job) {
  const attempts = Array.isArray(job.attempts) ? job.attempts : [];
  const last = attempts.at(-1);
  return {
    review: REPREPARABLE_PHASES.includes(job.phase) && attempts.length < MAX_JOB_ATTEMPTS,
    // The back end settles only Windows Update attempts that were submitted.
    check: job.source === 'windows-update' && UNRESOLVED_PHASES.includes(job.phase) && attempts.length > 0,
    report: job.source === 'windows-update' && last != null && last.outcome !== 'notStarted',
    recovery: job.action === 'install' && attempts.length > 0,
    remove: !OPEN_PHASES.includes(job.phase),
  };
}

// The phases after which the list opens by itself: something needs the user's eye.
const ATTENTION_PHASES = ['running', 'needsAttention', 'pendingRestart', 'verificationRequired', 'failed', 'partial'];

export const jobsNeedAttention = (jobs, readError) =>
  readError != null || jobs.some((job) => ATTENTION_PHASES.includes(job.phase));

const PHASE_TONES = { completed: 'tone-success', needsAttention: 'tone-warning', pendingRestart: 'tone-warning' };
export const phaseTone = (phase) => PHASE_TONES[phase] ?? 'tone-neutral';
// Problem codes that an installed driver may cure: the device could not start, or Windows
// stopped it after it reported a problem.
const REPAIRABLE_PROBLEMS = [10, 43];

// What became of each device that had one of those problems before the change: each device once,
// at its first mention, its identifiers compared without case.
export function repairCheck(result, devices = []) {
  const names = new Map(devices.map((device) => [String(device.id).toLowerCase(), device.name]));
  const seen = new Set();
  const checked = [];
  for (const update of result.updates ?? []) {
    for (const change of update.devices ?? []) {
      const key = String(change.deviceId).toLowerCase();
      if (!REPAIRABLE_PROBLEMS.includes(change.before) || seen.has(key)) continue;
      seen.add(key);
      let state = 'still';
      if (change.after === 0) state = 'fixed';
      else if (result.rebootRequired === true || update.rebootRequired === true) state = 'restart';
      else if (change.after == null) state = 'unchecked';
      checked.push({ name: names.get(key) ?? change.deviceId, state, code: change.after });
    }
  }
  return checked;
}

// How long the preview's sample review stays open for confirmation that never comes.
export const SAMPLE_REVIEW_SECONDS = 600;
export const SAMPLE_BACKUP_POLICY = 'Sample review only. No recovery preparation has been performed.';
export const SAMPLE_WARNING = 'Interface preview: downloads and installations are disabled. No changes will be made to your PC.';

// The review the interface preview opens in place of asking a back end: what the offers would
// change on the sample PC, and nothing that could be carried out.
export function sampleReview(offers, devices, { now, uuid }) {
  const byId = new Map(devices.map((device) => [String(device.id).toLowerCase(), device]));
  return {
    id: `sample-review-${uuid}`,
    createdAt: now,
    expiresAt: now + SAMPLE_REVIEW_SECONDS,
    requiresAdmin: false,
    backupPolicy: SAMPLE_BACKUP_POLICY,
    warnings: [SAMPLE_WARNING],
    queuedJobId: null,
    updates: offers.map((offer) => {
      const listed = (offer.deviceIds ?? []).map((id) => byId.get(String(id).toLowerCase())).filter(Boolean);
      const versions = new Set(listed.map((device) => device.driverVersion ?? null));
      return {
        id: offer.id,
        name: offer.title,
        deviceNames: listed.map((device) => device.name),
        currentVersion: versions.size === 1 ? [...versions][0] : null,
        targetVersion: offer.version ?? null,
        source: offer.source,
        canInstall: offer.canInstall === true,
        sizeBytes: offer.sizeBytes ?? 0,
        eulaText: null,
      };
    }),
  };
}

export const hasLicenseText = (update) => typeof update.eulaText === 'string' && update.eulaText.trim() !== '';

// Whether the review may be confirmed now: the back end checks it again, but a refused
// execution uses the review up.
export function reviewValid(review, { action, accepted, now }) {
  return typeof review?.id === 'string' && review.id !== '' && Array.isArray(review.updates) &&
    review.updates.length >= 1 && review.updates.length <= MAX_BATCH &&
    Number.isFinite(review.expiresAt) && review.expiresAt > now && PLAN_ACTIONS.includes(action) &&
    (action !== 'install' || canInstallPlan(review)) &&
    (accepted === true || !review.updates.some(hasLicenseText));
}

const SUCCESS_OUTCOMES = ['success', 'succeeded'];
export const isSuccessOutcome = (result) => SUCCESS_OUTCOMES.includes(result?.outcome);

// The updates a download finished: all of them after a success, else those reported downloaded.
export function doneUpdates(review, result) {
  if (isSuccessOutcome(result)) return review.updates.map((update) => update.id);
  return (result.updates ?? []).filter((update) => update.result === 'downloaded').map((update) => update.id);
}

// The selection and the review queue without the updates done; an emptied batch goes.
export function withoutDone(selection, queue, done) {
  const gone = new Set(done);
  return {
    selection: selection.filter((id) => !gone.has(id)),
    queue: queue.map((batch) => batch.filter((id) => !gone.has(id))).filter((batch) => batch.length > 0),
  };
}

// "Save for later" is offered for a review not yet queued, and usable while it is current and
// nothing in it comes from a vendor, whose downloads are never queued.
export const offersSave = (review) => review.queuedJobId == null;
export const canSaveReview = (review, { busy, preview, now }) =>
  !busy && !preview && review.expiresAt > now && !hasVendorUpdate(review);
