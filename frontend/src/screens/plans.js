// Rules of the plan road as the page applies them before it asks the back end: which selection
// one installation review may hold, when a reviewed plan may be carried out, and which actions a
// saved job offers. The back end checks everything again; these rules only keep the page from
// sending a request that it knows will be refused, since a refused execution uses the plan up.

import { MAX_BATCH } from './offers.js';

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

// The problem of a selection for one plan, as a text key, or null when it may be reviewed: one to
// twenty distinct Windows Update offers, or one manufacturer-catalog offer. Any other source has
// its own review, which this road does not carry.
export function planSelectionProblem(ids, offers) {
  if (ids.length < 1 || ids.length > MAX_BATCH || new Set(ids).size !== ids.length) return 'plans.selectionLimit';
  const byId = new Map(offers.map((offer) => [offer.id, offer]));
  const chosen = ids.map((id) => byId.get(id));
  if (chosen.some((offer) => offer === undefined)) return 'plans.selectionGone';
  if (chosen.every((offer) => offer.source === 'windows-update')) return null;
  if (chosen.length === 1 && chosen[0].source === 'manufacturer-catalog') return null;
  return 'plans.otherSource';
}

export const licensedUpdates = (plan) => plan.updates.filter((update) => typeof update.eulaText === 'string');

export const canInstallPlan = (plan) => plan.updates.length > 0 && plan.updates.every((update) => update.canInstall === true);

// Null when the plan may be carried out with this action, else the text key that says why not.
export function executionProblem(plan, { action, accepted, now }) {
  if (!PLAN_ACTIONS.includes(action)) return 'plans.chooseAction';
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

const PHASE_TONES = { completed: 'tone-accent', needsAttention: 'tone-warning', pendingRestart: 'tone-warning' };
export const phaseTone = (phase) => PHASE_TONES[phase] ?? 'tone-neutral';
